// scripts/sweep and scripts/plot, run for real on the built turtles-lab.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "lab_process.hpp"

namespace turtles::lab {
namespace {

namespace fs = std::filesystem;
using turtles::testing::fileText;
using turtles::testing::linesOf;
using turtles::testing::ProcessOptions;
using turtles::testing::ProcessResult;
using turtles::testing::runTurtlesIn;
using turtles::testing::TempDir;

// The tests start the script from a temporary working directory, so its path is built from the
// source directory that the build passes in.
const std::string kSweep = std::string(TURTLES_SOURCE_DIR) + "/scripts/sweep";
const std::string kPlot = std::string(TURTLES_SOURCE_DIR) + "/scripts/plot";

// True only when the shell's status is 0; a command that cannot be found counts as a failure like
// any other. The redirection is appended to the text, so it applies to the last command of a
// compound line.
bool shellSucceeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

ProcessResult runIn(const fs::path& dir, const std::string& program,
                    std::vector<std::string> args) {
  // Serves the scripts and turtles-lab itself. The limit of 120 seconds covers a whole sweep, not
  // one of its jobs.
  ProcessOptions options;
  options.program = program;
  options.args = std::move(args);
  options.timeout_seconds = 120;
  return runTurtlesIn(dir, options);
}

// A CSV line without its last field, cpu_seconds, the one figure that differs between runs.
std::string withoutCpuSeconds(const std::string& line) {
  // A line without a comma comes back whole, since rfind then gives npos and substr stops at the
  // end.
  return line.substr(0, line.rfind(','));
}

// The fields of a line of GNU parallel's job log: Seq, Host, Starttime, …, Exitval, Signal,
// Command.
std::vector<std::string> joblogFields(const std::string& line) {
  // Counted from 0, field 1 is the host and field 6 the exit value; the tests below index by these
  // positions.
  return turtles::testing::splitOn(line, '\t');
}

void writeFile(const fs::path& path, const std::string& text) {
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before a process started next reads it. Existing contents are replaced.
  std::ofstream(path, std::ios::binary) << text;
}

// Each key serves as the file name without .json and as the name in the config column. A std::map
// iterates in key order, small before wide, which is the order sweep() lists the files in; the
// test of the merged CSV builds its expected rows in that order.
const std::map<std::string, std::string> kConfigs = {
    {"small", R"({"size": 10, "treasure_count": 5, "lifetime": 40, "population": 40,)"
              R"( "instruction_set": "anybit", "bits": 6})"},
    {"wide", R"({"size": 16, "treasure_count": 9, "lifetime": 80, "population": 30,)"
             R"( "instruction_set": "anybit", "bits": 8})"},
};

// A directory with the two configurations, for sweeps; skipped without GNU parallel.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp returns at once and keeps the test body from running.
    if (!shellSucceeds("command -v parallel")) GTEST_SKIP() << "GNU parallel is not installed";
    for (const auto& [name, text] : kConfigs) writeFile(dir_.path() / (name + ".json"), text);
  }

  // Two configurations by seeds 1 to 3 make six jobs of 25 generations each. The extra arguments
  // go before the configuration files. Each call in one test writes to the same out directory, so
  // a second call meets what the first one left.
  ProcessResult sweep(std::vector<std::string> extra) const {
    std::vector<std::string> args = {
        "-g", "25", "-s", "1-3", "-j", "2", "--lab", TURTLES_LAB_BINARY, "-o", "out"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"small.json", "wide.json"});
    return runIn(dir_.path(), kSweep, args);
  }

  // The fixture does not create this directory; the usage test relies on that when it checks that
  // a refused sweep leaves none.
  fs::path out() const { return dir_.path() / "out"; }

  TempDir dir_;
};

TEST_F(SweepTest, SixJobsGiveSixCsvsMergedAsTheSingleRunsGiveThem) {
  const ProcessResult result = sweep({});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::size_t csvs = 0;
  // Manifests lie in the same directory, so only the .csv files are counted.
  for (const auto& entry : fs::directory_iterator(out() / "jobs")) {
    csvs += entry.path().extension() == ".csv" ? 1 : 0;
  }
  EXPECT_EQ(csvs, 6U);
  // Each job says how its CSV was made, and the settings keep the program's version.
  for (const auto& [name, text] : kConfigs) {
    for (const int seed : {1, 2, 3}) {
      const auto manifest = nlohmann::json::parse(
          fileText(out() / "jobs" / (name + "-" + std::to_string(seed) + ".manifest.json")));
      EXPECT_EQ(manifest["seed"], seed);
      EXPECT_EQ(manifest["configuration"], nlohmann::json::parse(text)) << name;
      EXPECT_EQ(manifest["outcome"], "completed");
      EXPECT_EQ(manifest["outputs"][0]["rows"], 25);
    }
  }
  EXPECT_NE(fileText(out() / "settings").find("turtles-lab " TURTLES_VERSION), std::string::npos)
      << fileText(out() / "settings");
  const std::vector<std::string> joblog = linesOf(fileText(out() / "joblog"));
  // A header line and one line for each of the six jobs; the loop starts at 1 to pass over the
  // header.
  ASSERT_EQ(joblog.size(), 7U);
  for (std::size_t k = 1; k < joblog.size(); ++k) {
    const std::vector<std::string> field = joblogFields(joblog[k]);
    ASSERT_GE(field.size(), 7U);
    EXPECT_EQ(field[6], "0") << joblog[k];  // Exitval
  }

  // The merged CSV is every single run's CSV, configuration by configuration and seed by seed,
  // each row led by the configuration's name and the seed.
  std::vector<std::string> expected;
  // The expected rows come from running turtles-lab directly, once per configuration and seed, so
  // the merge is checked against output that never went through the sweep.
  for (const auto& [name, text] : kConfigs) {
    for (const char* seed : {"1", "2", "3"}) {
      const ProcessResult single = runIn(dir_.path(), TURTLES_LAB_BINARY,
                                         {"run", "--generations", "25", "--seed", seed, "--config",
                                          name + ".json", "--stats", "-"});
      ASSERT_EQ(single.exit_status, 0) << single.err;
      const std::vector<std::string> rows = linesOf(single.out);
      // The header and 25 generations.
      ASSERT_EQ(rows.size(), 26U);
      // The header is taken once, from the first run, and keeps its cpu_seconds column. Data rows
      // lose that field, so row 0 is compared whole below and the others after stripping.
      if (expected.empty()) expected.push_back("config,seed," + rows[0]);
      for (std::size_t k = 1; k < rows.size(); ++k) {
        expected.push_back(withoutCpuSeconds(name + "," + seed + "," + rows[k]));
      }
    }
  }
  std::vector<std::string> merged = linesOf(fileText(out() / "sweep.csv"));
  // 1 + 6 × 25 = 151 lines. This is an ASSERT because the loop below indexes expected by merged's
  // length.
  ASSERT_EQ(merged.size(), expected.size());
  EXPECT_EQ(merged[0], expected[0]);
  EXPECT_TRUE(merged[0].starts_with("config,seed,generation,")) << merged[0];
  for (std::size_t k = 1; k < merged.size(); ++k) {
    EXPECT_EQ(withoutCpuSeconds(merged[k]), expected[k]) << "row " << k;
  }
}

TEST_F(SweepTest, AResumedSweepRunsOnlyTheJobsNotDone) {
  ASSERT_EQ(sweep({}).exit_status, 0);
  // As if the sweep had been stopped while wide with seed 2 ran: no CSV, no line in the log.
  fs::remove(out() / "jobs" / "wide-2.csv");
  std::vector<std::string> joblog = linesOf(fileText(out() / "joblog"));
  std::string kept;
  for (const std::string& line : joblog) {
    // The log's last field is the job's command, so the seed and configuration in it pick out the
    // one line to drop: 7 lines become 6.
    if (line.find("--seed 2 --config configs/wide.json") == std::string::npos) kept += line + "\n";
  }
  writeFile(out() / "joblog", kept);
  const fs::path done = out() / "jobs" / "small-1.csv";
  // Moved back a day, so that rewriting the file would change its time by far more than the
  // clock's resolution.
  const auto long_ago = fs::last_write_time(done) - std::chrono::hours(24);
  fs::last_write_time(done, long_ago);

  const ProcessResult resumed = sweep({"--resume"});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_TRUE(fs::exists(out() / "jobs" / "wide-2.csv"));
  // The header, the five lines that were kept and one new line for wide with seed 2.
  EXPECT_EQ(linesOf(fileText(out() / "joblog")).size(), 7U);
  EXPECT_EQ(fs::last_write_time(done), long_ago) << "a job that was done is not run again";

  // Another job list cannot resume this sweep, and no sweep starts over one without --resume.
  const ProcessResult other = runIn(dir_.path(), kSweep,
                                    {"-g", "25", "-s", "1-4", "--lab", TURTLES_LAB_BINARY, "-o",
                                     "out", "--resume", "small.json"});
  // Seeds 1-4 of small alone are not the job list that out was made with.
  EXPECT_EQ(other.exit_status, 2);
  EXPECT_EQ(sweep({}).exit_status, 2);
  // Neither of the two refused sweeps touched a finished job's CSV.
  EXPECT_EQ(fs::last_write_time(done), long_ago);
}

// The jobs go to a "remote" machine through an ssh that runs them here in another home, and to
// this machine (the login `:`): GNU parallel sends the configuration to the other machine,
// returns the CSV and cleans up; the jobs here write straight into the output directory. Like sshd,
// the fake ssh gives the remote side a login shell in SHELL, which GNU parallel runs the job with.
TEST_F(SweepTest, JobsSpreadOverMachinesThroughSshLogins) {
  if (!shellSucceeds("command -v rsync")) GTEST_SKIP() << "rsync is not installed";
  // The fake ssh changes into remote before running a command, so files sent to the other machine
  // land there. The home directory is given as HOME, which keeps GNU parallel's own files out of
  // the user's home.
  fs::create_directory(dir_.path() / "remote");
  fs::create_directory(dir_.path() / "home");
  // Drops the options, two words at a time for those that take a value, then the host name and an
  // optional --, and runs the rest. For example, "-l user elsewhere -- cmd" loses "-l user", then
  // "elsewhere", then "--", and leaves cmd for bash.
  writeFile(dir_.path() / "ssh",
            "#!/bin/bash\n"
            "while [[ \"$1\" == -* && \"$1\" != -- ]]; do\n"
            "  case \"$1\" in -o|-p|-l|-i) shift 2 ;; *) shift ;; esac\n"
            "done\n"
            "shift\n"
            "[ \"${1:-}\" != -- ] || shift\n"
            "export SHELL=/bin/bash\n"
            "cd \"$(dirname \"$0\")/remote\" && exec bash -c \"$*\"\n");
  // GNU parallel executes this file as its ssh, so it needs the execute permission.
  fs::permissions(dir_.path() / "ssh", fs::perms::owner_all);
  // The number before the slash is the count of CPUs GNU parallel assumes for that login, two
  // elsewhere and one here, so both get work from the six jobs.
  writeFile(dir_.path() / "logins", "2/elsewhere\n1/:\n");
  // Built as a shell line, not through runIn, because HOME and PARALLEL_SSH have to be set for
  // this one command.
  const std::string command =
      "cd " + dir_.path().string() + " && HOME=" + (dir_.path() / "home").string() +
      " PARALLEL_SSH=" + (dir_.path() / "ssh").string() + " " + kSweep + " -g 25 -s 1-3 --lab " +
      TURTLES_LAB_BINARY + " -o out --sshloginfile logins small.json wide.json";
  ASSERT_EQ(std::system((command + " 2>" + (dir_.path() / "err").string()).c_str()), 0)
      << fileText(dir_.path() / "err");
  const std::vector<std::string> merged = linesOf(fileText(out() / "sweep.csv"));
  ASSERT_EQ(merged.size(), 1U + 6U * 25U);
  const std::vector<std::string> joblog = linesOf(fileText(out() / "joblog"));
  ASSERT_EQ(joblog.size(), 7U);
  // Looking up a host that ran nothing gives 0, so the checks below fail with the log shown.
  std::map<std::string, int> jobs_by_host;
  for (std::size_t k = 1; k < joblog.size(); ++k) {
    const std::vector<std::string> field = joblogFields(joblog[k]);
    ASSERT_GE(field.size(), 2U);
    ++jobs_by_host[field[1]];
  }
  EXPECT_GT(jobs_by_host["elsewhere"], 0) << fileText(out() / "joblog");
  EXPECT_GT(jobs_by_host[":"], 0) << fileText(out() / "joblog");
  // Every job's manifest comes back with its CSV.
  for (const char* job : {"small-1", "small-2", "small-3", "wide-1", "wide-2", "wide-3"}) {
    EXPECT_TRUE(fs::exists(out() / "jobs" / (std::string(job) + ".manifest.json"))) << job;
  }
  // The remote side keeps nothing of the jobs.
  EXPECT_FALSE(fs::exists(dir_.path() / "remote" / ".parallel" / "tmp" / "jobs"));
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "remote")) {
    EXPECT_NE(entry.path().extension(), ".csv") << entry.path();
  }
}

TEST_F(SweepTest, BadArgumentsGiveAUsageErrorAndWriteNothing) {
  const std::vector<std::vector<std::string>> kArguments = {
      {"-s", "1-3", "small.json"},
      {"-g", "0", "-s", "1-3", "small.json"},
      {"-g", "ten", "-s", "1-3", "small.json"},
      {"-g", "10", "small.json"},
      {"-g", "10", "-s", "3-1", "small.json"},
      {"-g", "10", "-s", "1,x", "small.json"},
      {"-g", "10", "-s", "1,2,1", "small.json"},
      {"-g", "10", "-s", "1-3"},
      {"-g", "10", "-s", "1-3", "absent.json"},
      {"-g", "10", "-s", "1-3", "small.json", "small.json"},
      {"-g", "10", "-s", "1-3", "-j", "0", "small.json"},
      {"-g", "10", "-s", "1-3", "--every", "-2", "small.json"},
      {"-g", "10", "-s", "1-3", "--frobnicate", "small.json"},
      {"-g", "10", "-s", "1-3", "--resume", "small.json"},
      {"-g", "10", "-s", "1-3", "--lab", "/nonexistent/turtles-lab", "small.json"},
      {"-g"},
  };
  // Taken by value because "-o out" is inserted at the front; shown is built first and so holds
  // only the arguments under test.
  for (std::vector<std::string> args : kArguments) {
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    args.insert(args.begin(), {"-o", "out"});
    const ProcessResult result = runIn(dir_.path(), kSweep, args);
    EXPECT_EQ(result.exit_status, 2) << shown;
    EXPECT_TRUE(result.err.starts_with("sweep: ")) << shown << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << shown << result.err;
    // The cases share one directory, so an out left by one case would fail the later ones too.
    EXPECT_FALSE(fs::exists(out())) << shown;
  }
  const ProcessResult help = runIn(dir_.path(), kSweep, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: scripts/sweep")) << help.out;
}

// The width and height that a PNG's header gives, or nothing when it is no PNG.
std::optional<std::array<std::uint32_t, 2>> pngSize(const fs::path& path) {
  const std::string bytes = fileText(path);
  // 24 bytes hold the 8-byte signature, the first chunk's length and type at 8 and 12, and the
  // width and height at 16 and 20. The size is tested first, so the later reads stay within the
  // string.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  // PNG integers are big-endian: 00 00 04 B0 gives 4 after three bytes, then 4 × 256 + 176 = 1200.
  // Without the cast to unsigned char, a byte such as B0 could be sign-extended where char is
  // signed and overwrite the higher bits.
  auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
      value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    return value;
  };
  return std::array<std::uint32_t, 2>{word(16), word(20)};
}

// A directory with a sweep's CSV of two configurations and a run's stats CSV; skipped without
// matplotlib for /usr/bin/python3.
class PlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shellSucceeds("/usr/bin/python3 -c 'import matplotlib'")) {
      GTEST_SKIP() << "matplotlib is not installed for /usr/bin/python3";
    }
    // Made up rather than swept, so these tests need no GNU parallel: 2 configurations × 3 seeds ×
    // 20 generations = 120 rows. The mean differs by seed, the top score does not; at generation
    // 19, seed 3 has 157 and 238.
    std::string sweep = "config,seed,generation,mean_score,top_score\n";
    for (const char* config : {"small", "wide"}) {
      for (int seed = 1; seed <= 3; ++seed) {
        for (int g = 0; g < 20; ++g) {
          sweep += std::string(config) + "," + std::to_string(seed) + "," + std::to_string(g) +
                   "," + std::to_string(100 + g * seed) + "," + std::to_string(200 + 2 * g) + "\n";
        }
      }
    }
    writeFile(dir_.path() / "sweep.csv", sweep);
    // Written before the run below, which is given no --config.
    writeFile(dir_.path() / "input.json", kConfigs.at("small"));
    const ProcessResult run =
        runIn(dir_.path(), TURTLES_LAB_BINARY,
              {"run", "--generations", "30", "--seed", "5", "--stats", "stats.csv"});
    // A fatal failure in SetUp keeps the test body from running without its stats.csv.
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  TempDir dir_;
};

TEST_F(PlotTest, WritesAPngOfTheRequestedSize) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t width;
    std::uint32_t height;
  };
  // Without --height the picture grows with the configurations: two in sweep.csv, one in
  // stats.csv. The last case plots both files, hence three, and checks that --dpi leaves the
  // requested pixel size as it is.
  const Case kCases[] = {
      {{"sweep.csv", "-o", "a.png"}, 1200, 1000},  // 500 pixels per configuration
      {{"stats.csv", "-o", "b.png"}, 1200, 500},
      {{"sweep.csv", "-o", "c.png", "--width", "640", "--height", "480"}, 640, 480},
      {{"stats.csv", "sweep.csv", "-o", "d.png", "--width", "900", "--height", "1350", "--dpi",
        "150", "--title", "three configurations"},
       900,
       1350},
  };
  for (const Case& c : kCases) {
    const ProcessResult result = runIn(dir_.path(), kPlot, c.args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The output name is the argument after -o, so every case must contain that option.
    const auto written =
        pngSize(dir_.path() / *(std::find(c.args.begin(), c.args.end(), "-o") + 1));
    // Must hold before the optional is dereferenced below.
    ASSERT_TRUE(written.has_value()) << c.args[0];
    EXPECT_EQ((*written)[0], c.width) << c.args[0];
    EXPECT_EQ((*written)[1], c.height) << c.args[0];
  }
}

TEST_F(PlotTest, BadInputGivesAnErrorAndWritesNoFile) {
  writeFile(dir_.path() / "columns.csv", "generation,top_score\n0,1\n");
  writeFile(dir_.path() / "words.csv", "generation,mean_score,top_score\n0,1,2\n1,two,3\n");
  writeFile(dir_.path() / "empty.csv", "generation,mean_score,top_score\n");
  writeFile(dir_.path() / "again.csv", "generation,mean_score,top_score\n0,1,2\n1,1,2\n1,1,2\n");
  fs::create_directory(dir_.path() / "other");
  // The same rows under another path, so that two inputs hold the same seeds of the same
  // configurations.
  fs::copy_file(dir_.path() / "sweep.csv", dir_.path() / "other" / "sweep.csv");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 2 goes with a bad command line, status 1 with input that cannot be used or output that
  // cannot be written.
  const Case kCases[] = {
      {{"-o", "out.png"}, 2, "the following arguments are required: csv"},
      {{"sweep.csv", "-o", "out.png", "--width", "0"}, 2, "argument --width"},
      {{"sweep.csv", "-o", "out.png", "--height", "tall"}, 2, "argument --height"},
      {{"sweep.csv", "-o", "out.png", "--colour"}, 2, "unrecognized arguments: --colour"},
      {{"absent.csv", "-o", "out.png"}, 1, "plot: cannot read absent.csv"},
      {{"columns.csv", "-o", "out.png"}, 1, "plot: columns.csv has no column mean_score"},
      {{"words.csv", "-o", "out.png"}, 1, "plot: words.csv line 3 is not a row of numbers"},
      {{"empty.csv", "-o", "out.png"}, 1, "plot: the CSVs hold no rows"},
      {{"again.csv", "-o", "out.png"},
       1,
       "plot: again.csv line 4: generation 1 does not come after 1"},
      {{"sweep.csv", "other/sweep.csv", "-o", "out.png"},
       1,
       "plot: other/sweep.csv and sweep.csv both hold seed 1 of small"},
      {{"sweep.csv", "-o", "absent/out.png"}, 1, "plot: cannot write absent/out.png"},
  };
  // With a picture already in place, the loop can tell a failed plot that leaves it alone from one
  // that truncates or replaces it.
  writeFile(dir_.path() / "out.png", "an earlier picture");
  for (const Case& c : kCases) {
    const ProcessResult result = runIn(dir_.path(), kPlot, c.args);
    EXPECT_EQ(result.exit_status, c.status) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(fileText(dir_.path() / "out.png"), "an earlier picture") << c.message;
  }
  // A failed plot must not leave a temporary file behind either; this looks once, after all the
  // cases have run in the directory.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".plot-")) << entry.path();
  }
}

}  // namespace
}  // namespace turtles::lab
