// scripts/sweep, run for real on the built turtles-lab.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "e2e/tmux.hpp"
#include "lab_process.hpp"
#include "script_testing.hpp"

namespace turtles::lab {
namespace {

namespace fs = std::filesystem;
using namespace script_testing;
using turtles::testing::fileText;
using turtles::testing::linesOf;
using turtles::testing::ProcessResult;
using turtles::testing::TempDir;

const std::string kSweep = std::string(TURTLES_SOURCE_DIR) + "/scripts/sweep";

// A directory with the two configurations, for sweeps; skipped without GNU parallel.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shellSucceeds("command -v parallel")) GTEST_SKIP() << "GNU parallel is not installed";
    for (const auto& [name, text] : kConfigs) writeFile(dir_.path() / (name + ".json"), text);
  }

  ProcessResult sweep(std::vector<std::string> extra) const {
    std::vector<std::string> args = {
        "-g", "25", "-s", "1-3", "-j", "2", "--lab", TURTLES_LAB_BINARY, "-o", "out"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"small.json", "wide.json"});
    return runIn(dir_.path(), kSweep, args);
  }

  fs::path out() const { return dir_.path() / "out"; }

  TempDir dir_;
};

TEST_F(SweepTest, SixJobsGiveSixCsvsMergedAsTheSingleRunsGiveThem) {
  const ProcessResult result = sweep({});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::size_t csvs = 0;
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
  ASSERT_EQ(joblog.size(), 7U);
  for (std::size_t k = 1; k < joblog.size(); ++k) {
    const std::vector<std::string> field = joblogFields(joblog[k]);
    ASSERT_GE(field.size(), 7U);
    EXPECT_EQ(field[6], "0") << joblog[k];  // Exitval
  }

  // The merged CSV is every single run's CSV, configuration by configuration and seed by seed,
  // each row led by the configuration's name and the seed.
  std::vector<std::string> expected;
  for (const auto& [name, text] : kConfigs) {
    for (const char* seed : {"1", "2", "3"}) {
      const ProcessResult single = runIn(dir_.path(), TURTLES_LAB_BINARY,
                                         {"run", "--generations", "25", "--seed", seed, "--config",
                                          name + ".json", "--stats", "-"});
      ASSERT_EQ(single.exit_status, 0) << single.err;
      const std::vector<std::string> rows = linesOf(single.out);
      ASSERT_EQ(rows.size(), 26U);
      if (expected.empty()) expected.push_back("config,seed,outcome," + rows[0]);
      for (std::size_t k = 1; k < rows.size(); ++k) {
        expected.push_back(withoutCpuSeconds(name + "," + seed + ",completed," + rows[k]));
      }
    }
  }
  std::vector<std::string> merged = linesOf(fileText(out() / "sweep.csv"));
  ASSERT_EQ(merged.size(), expected.size());
  EXPECT_EQ(merged[0], expected[0]);
  EXPECT_TRUE(merged[0].starts_with("config,seed,outcome,generation,")) << merged[0];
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
    if (line.find("--seed 2 --config configs/wide.json") == std::string::npos) kept += line + "\n";
  }
  writeFile(out() / "joblog", kept);
  const fs::path done = out() / "jobs" / "small-1.csv";
  const auto long_ago = fs::last_write_time(done) - std::chrono::hours(24);
  fs::last_write_time(done, long_ago);

  const ProcessResult resumed = sweep({"--resume"});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_TRUE(fs::exists(out() / "jobs" / "wide-2.csv"));
  EXPECT_EQ(linesOf(fileText(out() / "joblog")).size(), 7U);
  EXPECT_EQ(fs::last_write_time(done), long_ago) << "a job that was done is not run again";

  // Another job list cannot resume this sweep, and no sweep starts over one without --resume.
  const ProcessResult other = runIn(dir_.path(), kSweep,
                                    {"-g", "25", "-s", "1-4", "--lab", TURTLES_LAB_BINARY, "-o",
                                     "out", "--resume", "small.json"});
  EXPECT_EQ(other.exit_status, 2);
  EXPECT_EQ(sweep({}).exit_status, 2);
  EXPECT_EQ(fs::last_write_time(done), long_ago);
}

// The jobs go to a "remote" machine through an ssh that runs them here in another home, and to
// this machine (the login `:`): GNU parallel sends the configuration to the other machine,
// returns the CSV and cleans up; the jobs here write straight into the output directory. Like sshd,
// the fake ssh gives the remote side a login shell in SHELL, which GNU parallel runs the job with.
TEST_F(SweepTest, JobsSpreadOverMachinesThroughSshLogins) {
  if (!shellSucceeds("command -v rsync")) GTEST_SKIP() << "rsync is not installed";
  fs::create_directory(dir_.path() / "remote");
  fs::create_directory(dir_.path() / "home");
  writeFile(dir_.path() / "ssh",
            "#!/bin/bash\n"
            "while [[ \"$1\" == -* && \"$1\" != -- ]]; do\n"
            "  case \"$1\" in -o|-p|-l|-i) shift 2 ;; *) shift ;; esac\n"
            "done\n"
            "shift\n"
            "[ \"${1:-}\" != -- ] || shift\n"
            "export SHELL=/bin/bash\n"
            "cd \"$(dirname \"$0\")/remote\" && exec bash -c \"$*\"\n");
  fs::permissions(dir_.path() / "ssh", fs::perms::owner_all);
  writeFile(dir_.path() / "logins", "2/elsewhere\n1/:\n");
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
      {"-g", "10", "-s", "007,7", "small.json"},  // one seed as turtles reads them
      {"-g", "10", "-s", "-0,0", "small.json"},
      {"-g", "10", "-s", "1-5,03", "small.json"},
      {"-g", "10", "-s", "9223372036854775808", "small.json"},
      {"-g", "10", "-s", "-9223372036854775809-0", "small.json"},
      {"-g", "10", "-s", "99999999999999999999999", "small.json"},
      {"-g", "10", "-s", "-9223372036854775808-9223372036854775807", "small.json"},
      {"-g", "10", "-s", "-999999-1", "small.json"},
      {"-g", "10", "-s", "1-3", "--merge", "small.json"},
      {"-g", "10", "-s", "1-3"},
      {"-g", "10", "-s", "1-3", "absent.json"},
      {"-g", "10", "-s", "1-3", "small.json", "small.json"},
      {"-g", "10", "-s", "1-3", "-j", "0", "small.json"},
      {"-g", "10", "-s", "1-3", "--every", "-2", "small.json"},
      {"-g", "10", "-s", "1-3", "--stagnation", "0", "small.json"},
      {"-g", "10", "-s", "1-3", "--until", "top_score>=1\nx", "small.json"},
      {"-g", "10", "-s", "1-3", "small.json", "--max-seconds"},
      {"-g", "10", "-s", "1-3", "--frobnicate", "small.json"},
      {"-g", "10", "-s", "1-3", "--resume", "small.json"},
      {"-g", "10", "-s", "1-3", "--lab", "/nonexistent/turtles-lab", "small.json"},
      {"-g"},
  };
  for (std::vector<std::string> args : kArguments) {
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    args.insert(args.begin(), {"-o", "out"});
    const ProcessResult result = runIn(dir_.path(), kSweep, args);
    EXPECT_EQ(result.exit_status, 2) << shown;
    EXPECT_TRUE(result.err.starts_with("sweep: ")) << shown << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << shown << result.err;
    EXPECT_FALSE(fs::exists(out())) << shown;
  }
  const ProcessResult help = runIn(dir_.path(), kSweep, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: scripts/sweep")) << help.out;
}

// Seeds are written as turtles reads them, whatever the form given, and a range that ends at the
// largest seed ends there.
TEST_F(SweepTest, SeedsAreRunOnceEachInTheFormTurtlesReads) {
  struct Case {
    const char* seeds;
    const char* jobs;
  };
  const Case kCases[] = {
      {"9223372036854775807-9223372036854775807", "small 9223372036854775807\n"},
      {"9223372036854775806-9223372036854775807",
       "small 9223372036854775806\nsmall 9223372036854775807\n"},
      {"-9223372036854775808", "small -9223372036854775808\n"},
      {"08,009-10,-0", "small 8\nsmall 9\nsmall 10\nsmall 0\n"},
      {"1_000,+5,+0_07-8", "small 1000\nsmall 5\nsmall 7\nsmall 8\n"},
  };
  for (const Case& c : kCases) {
    fs::remove_all(out());
    const ProcessResult result =
        runIn(dir_.path(), kSweep,
              {"-g", "2", "-s", c.seeds, "--lab", TURTLES_LAB_BINARY, "-o", "out", "small.json"});
    ASSERT_EQ(result.exit_status, 0) << c.seeds << ": " << result.err;
    EXPECT_EQ(fileText(out() / "jobs.txt"), c.jobs) << c.seeds;
    const std::vector<std::string> merged = linesOf(fileText(out() / "sweep.csv"));
    EXPECT_EQ(merged.size(), 1 + 2 * linesOf(c.jobs).size()) << c.seeds;
  }
}

// The numbers of the command line are read as turtles reads them, whatever their size, and in
// sweep's own words; a line break in the seeds is no separator; the output directory is never
// empty (that would be the working directory, or / for a sweep started there); a configuration
// named like an option is still a file.
TEST_F(SweepTest, HostileArgumentsAreRefusedInTheSweepsWords) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"-g", "99999999999999999999", "-s", "1", "small.json"},
       "sweep: generations must be at most 9223372036854775807, not '99999999999999999999'"},
      {{"-g", "0x10", "-s", "1", "small.json"},
       "sweep: generations must be a positive integer, not '0x10'"},
      {{"-g", " 2", "-s", "1", "small.json"},
       "sweep: generations must be a positive integer, not ' 2'"},
      {{"-g", "2", "-e", "99999999999999999999", "-s", "1", "small.json"},
       "sweep: --every must be at most"},
      {{"-g", "2", "-j", "-1", "-s", "1", "small.json"},
       "sweep: --jobs must be a positive integer"},
      {{"-g", "2", "-s", "1\n2", "small.json"},
       "sweep: $'1\\n2' is not a seed or a range of seeds"},
      {{"-g", "2", "-s", "1", "-o", "", "small.json"},
       "sweep: the output directory may not be empty"},
      {{"--merge", "-o", "", "out"}, "sweep: the output directory may not be empty"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"-o", "out", "--lab", TURTLES_LAB_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult result = runIn(dir_.path(), kSweep, args);
    EXPECT_EQ(result.exit_status, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("expression"), std::string::npos) << result.err;
  }
  for (const char* written : {"out", "configs", "jobs", "jobs.txt", "settings"}) {
    EXPECT_FALSE(fs::exists(dir_.path() / written)) << written;
  }

  writeFile(dir_.path() / "-x.json", kConfigs.at("small"));
  const ProcessResult dashed =
      runIn(dir_.path(), kSweep,
            {"-g", "2", "-s", "1", "--lab", TURTLES_LAB_BINARY, "-o", "out", "--", "-x.json"});
  ASSERT_EQ(dashed.exit_status, 0) << dashed.err;
  EXPECT_EQ(fileText(out() / "jobs.txt"), "-x 1\n");
  EXPECT_EQ(linesOf(fileText(out() / "sweep.csv")).size(), 3U);
}

// A job whose files are not as long as its manifest says they ended (a CSV cut in the middle of a
// row, a best-turtles file short of its last record, a manifest lost) is not done, though its
// outcome file says it is: a resume runs it again, and only it.
TEST_F(SweepTest, AResumeRerunsAJobWhoseFilesAreNotWhole) {
  ASSERT_EQ(sweep({"--best"}).exit_status, 0);
  const std::string whole_rows = fileText(out() / "jobs" / "wide-2.csv");
  fs::resize_file(out() / "jobs" / "wide-2.csv", whole_rows.size() - 7);
  fs::resize_file(out() / "jobs" / "small-3.jsonl",
                  fs::file_size(out() / "jobs" / "small-3.jsonl") - 3);
  fs::remove(out() / "jobs" / "wide-1.manifest.json");
  const fs::path done = out() / "jobs" / "small-1.csv";
  const auto long_ago = fs::last_write_time(done) - std::chrono::hours(24);
  fs::last_write_time(done, long_ago);

  const ProcessResult resumed = sweep({"--best", "--resume"});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_EQ(rowsWithoutCpuSeconds(fileText(out() / "jobs" / "wide-2.csv")),
            rowsWithoutCpuSeconds(whole_rows));
  EXPECT_TRUE(fileText(out() / "jobs" / "small-3.jsonl").ends_with("\n"));
  EXPECT_TRUE(fs::exists(out() / "jobs" / "wide-1.manifest.json"));
  EXPECT_EQ(fs::last_write_time(done), long_ago) << "a job that was done is not run again";
  EXPECT_EQ(linesOf(fileText(out() / "sweep.csv")).size(), 1U + 6U * 25U);
  const std::vector<std::string> joblog = linesOf(fileText(out() / "joblog"));
  EXPECT_EQ(joblog.size(), 7U);
}

// Ctrl-C in a terminal stops the sweep and every job; what is left says the sweep is not done:
// no merged CSV at all, rather than one that is empty or short.
TEST_F(SweepTest, CtrlCLeavesNoMergedCsvAndNoJobDone) {
  if (!turtles::testing::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  turtles::testing::Tmux tmux(dir_.path());
  writeFile(dir_.path() / "stop.sh", "cd " + dir_.path().string() + " && " + kSweep +
                                         " -g 100000000 -s 1-2 -j 2 --lab " + TURTLES_LAB_BINARY +
                                         " -o out small.json 2>err; echo $? >status\n");
  ASSERT_EQ(
      tmux.run("new-session -d -x 100 -y 20 'bash " + (dir_.path() / "stop.sh").string() + "'"), 0);
  const fs::path jobs = out() / "jobs";
  ASSERT_TRUE(turtles::testing::eventually([&] {
    return fs::exists(jobs) && std::distance(fs::directory_iterator(jobs), {}) >= 2;
  })) << "the jobs did not start";
  ASSERT_EQ(tmux.run("send-keys C-c"), 0);
  ASSERT_TRUE(turtles::testing::eventually([&] { return fs::exists(dir_.path() / "status"); }))
      << turtles::testing::screenText(tmux.screen());
  EXPECT_EQ(fileText(dir_.path() / "status"), "130\n");
  const std::string err = fileText(dir_.path() / "err");
  EXPECT_NE(err.find("--resume"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(out() / "sweep.csv"));
  EXPECT_FALSE(fs::exists(out() / "sweep.csv.part"));
  for (const auto& entry : fs::directory_iterator(jobs)) {
    EXPECT_NE(entry.path().extension(), ".outcome") << "a stopped job is not done";
  }
}

// A job that the log records as done but whose files are gone is run again by a resume, and only
// it; a job that is not done loses a stale outcome file of an earlier try.
TEST_F(SweepTest, AResumeRerunsAJobWhoseFilesWereLost) {
  ASSERT_EQ(sweep({}).exit_status, 0);
  const std::string lost_rows = fileText(out() / "jobs" / "wide-2.csv");
  fs::remove(out() / "jobs" / "wide-2.csv");
  fs::remove(out() / "jobs" / "small-3.outcome");
  const fs::path done = out() / "jobs" / "small-1.csv";
  const auto long_ago = fs::last_write_time(done) - std::chrono::hours(24);
  fs::last_write_time(done, long_ago);

  const ProcessResult resumed = sweep({"--resume"});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_EQ(rowsWithoutCpuSeconds(fileText(out() / "jobs" / "wide-2.csv")),
            rowsWithoutCpuSeconds(lost_rows));
  EXPECT_EQ(fileText(out() / "jobs" / "small-3.outcome"), "completed\n");
  EXPECT_EQ(fs::last_write_time(done), long_ago) << "a job that was done is not run again";
  EXPECT_EQ(linesOf(fileText(out() / "sweep.csv")).size(), 1U + 6U * 25U);
  EXPECT_EQ(linesOf(fileText(out() / "joblog")).size(), 7U) << fileText(out() / "joblog");
}

// A run whose population dies out exits with status 3 and keeps its rows up to that generation:
// the sweep counts the job as done, extinct, and merges its rows. The stand-in turtles-lab is
// the real one, cut short with that status and that outcome in its manifest for seed 2.
TEST_F(SweepTest, AnExtinctJobIsDoneAndItsRowsAreMerged) {
  const fs::path stand_in = dir_.path() / "extinct-lab";
  writeFile(stand_in,
            "#!/bin/bash\n"
            "args=(\"$@\")\n"
            "for k in \"${!args[@]}\"; do\n"
            "  [ \"${args[k]}\" != --seed ] || seed=${args[k+1]}\n"
            "  [ \"${args[k]}\" != --manifest ] || manifest=${args[k+1]}\n"
            "done\n"
            "[ \"$seed\" = 2 ] || exec " TURTLES_LAB_BINARY
            " \"$@\"\n"
            "for k in \"${!args[@]}\"; do\n"
            "  [ \"${args[k]}\" != --generations ] || args[k+1]=7\n"
            "done\n" TURTLES_LAB_BINARY
            " \"${args[@]}\" || exit\n"
            "sed -i 's/\"outcome\": \"completed\"/\"outcome\": \"extinct\"/' \"$manifest\"\n"
            "exit 3\n");
  fs::permissions(stand_in, fs::perms::owner_all);
  const ProcessResult result =
      runIn(dir_.path(), kSweep,
            {"-g", "25", "-s", "1-3", "--lab", stand_in.string(), "-o", "out", "small.json"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err.find("--resume"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("1 of them extinct"), std::string::npos) << result.err;
  std::map<std::string, std::map<std::string, int>> rows;  // seed: outcome: rows
  const std::vector<std::string> merged = linesOf(fileText(out() / "sweep.csv"));
  for (std::size_t k = 1; k < merged.size(); ++k) {
    const std::vector<std::string> field = turtles::testing::splitOn(merged[k], ',');
    ++rows[field[1]][field[2]];
  }
  using Outcomes = std::map<std::string, int>;
  EXPECT_EQ(rows["1"], (Outcomes{{"completed", 25}}));
  EXPECT_EQ(rows["2"], (Outcomes{{"extinct", 7}}));
  EXPECT_EQ(rows["3"], (Outcomes{{"completed", 25}}));
  // Nothing is left for a resume to do.
  const ProcessResult resumed = runIn(
      dir_.path(), kSweep,
      {"-g", "25", "-s", "1-3", "--lab", stand_in.string(), "-o", "out", "--resume", "small.json"});
  EXPECT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_EQ(linesOf(fileText(out() / "joblog")).size(), 4U);
}

// The real thing: a population of 5 on the shipped map dies out for seeds 1, 2 and 3 (in
// generations 107, 42 and 154); the sweep records each as extinct with the rows that its run
// kept, and asks for no resume.
TEST_F(SweepTest, RunsWhosePopulationDiesOutAreMergedAsExtinct) {
  writeFile(dir_.path() / "five.json",
            R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 5,)"
            R"( "instruction_set": "anybit", "bits": 8})");
  const ProcessResult result =
      runIn(dir_.path(), kSweep,
            {"-g", "300", "-s", "1-3", "--lab", TURTLES_LAB_BINARY, "-o", "out", "five.json"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.err.find("3 jobs, 3 of them extinct"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("--resume"), std::string::npos) << result.err;
  std::vector<std::string> expected;
  for (const char* seed : {"1", "2", "3"}) {
    const ProcessResult single = runIn(
        dir_.path(), TURTLES_LAB_BINARY,
        {"run", "--generations", "300", "--seed", seed, "--config", "five.json", "--stats", "-"});
    ASSERT_EQ(single.exit_status, 3) << single.err;
    const std::vector<std::string> rows = linesOf(single.out);
    if (expected.empty()) expected.push_back(withoutCpuSeconds("config,seed,outcome," + rows[0]));
    for (std::size_t k = 1; k < rows.size(); ++k) {
      expected.push_back(withoutCpuSeconds("five," + std::string(seed) + ",extinct," + rows[k]));
    }
  }
  EXPECT_EQ(expected.size(), 1U + 108U + 43U + 155U);
  EXPECT_EQ(rowsWithoutCpuSeconds(fileText(out() / "sweep.csv")), expected);
}

// Sweeps made apart, one seed each as a batch system's array tasks make them, merge into the sweep
// that one run of all the seeds gives; sweeps that do not fit together are refused.
TEST_F(SweepTest, SweepsMadeApartMergeIntoTheSweepOfAllTheirSeeds) {
  ASSERT_EQ(sweep({}).exit_status, 0);
  for (const char* seed : {"3", "1", "2"}) {
    const ProcessResult part = runIn(dir_.path(), kSweep,
                                     {"-g", "25", "-s", seed, "--lab", TURTLES_LAB_BINARY, "-o",
                                      std::string("part-") + seed, "small.json", "wide.json"});
    ASSERT_EQ(part.exit_status, 0) << part.err;
  }
  const ProcessResult merge =
      runIn(dir_.path(), kSweep, {"--merge", "-o", "merged", "part-3", "part-1", "part-2"});
  ASSERT_EQ(merge.exit_status, 0) << merge.err;
  const std::vector<std::string> whole = linesOf(fileText(out() / "sweep.csv"));
  const std::vector<std::string> merged = linesOf(fileText(dir_.path() / "merged" / "sweep.csv"));
  ASSERT_EQ(merged.size(), whole.size());
  for (std::size_t k = 0; k < whole.size(); ++k) {
    EXPECT_EQ(withoutCpuSeconds(merged[k]), withoutCpuSeconds(whole[k])) << "row " << k;
  }
  EXPECT_EQ(fileText(dir_.path() / "merged" / "jobs.txt"), fileText(out() / "jobs.txt"));
  // Each job keeps the record of how its files were made.
  for (const char* seed : {"3", "1", "2"}) {
    for (const char* name : {"small", "wide"}) {
      const std::string manifest = std::string(name) + "-" + seed + ".manifest.json";
      EXPECT_EQ(fileText(dir_.path() / "merged" / "jobs" / manifest),
                fileText(dir_.path() / (std::string("part-") + seed) / "jobs" / manifest))
          << manifest;
    }
  }

  ASSERT_EQ(
      runIn(dir_.path(), kSweep,
            {"-g", "30", "-s", "4", "--lab", TURTLES_LAB_BINARY, "-o", "longer", "small.json"})
          .exit_status,
      0);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"--merge", "-o", "m1", "part-1", "longer"}, "only sweeps of the same options merge"},
      {{"--merge", "-o", "m2", "part-1", "out"}, "seed 1 of small is in both part-1 and out"},
      {{"--merge", "-o", "m3", "part-1", "absent"}, "absent holds no sweep"},
      {{"--merge", "-o", "m4"}, "give the directories of the sweeps to merge"},
      {{"--merge", "-o", "out", "part-1"}, "out holds a sweep already"},
      {{"-g", "25", "-s", "1-3", "--lab", TURTLES_LAB_BINARY, "-o", "merged", "--resume",
        "small.json", "wide.json"},
       "merged was merged from other sweeps: resume those"},
  };
  for (const Case& c : kCases) {
    const ProcessResult result = runIn(dir_.path(), kSweep, c.args);
    EXPECT_EQ(result.exit_status, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  for (const char* name : {"m1", "m2", "m3", "m4"}) EXPECT_FALSE(fs::exists(dir_.path() / name));
}

// A daemon of the test's own, kept in the foreground so that it is stopped by its own id.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& argv, const fs::path& log) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Daemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int k = 0; k < 200; ++k) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// `count` distinct TCP ports on the loopback that nothing listens on now: each is held until all
// are chosen, so that none is handed out twice.
std::vector<int> freePorts(std::size_t count) {
  std::vector<int> sockets;
  std::vector<int> ports;
  for (std::size_t k = 0; k < count; ++k) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no free port on the loopback: " << std::strerror(errno);
    }
    sockets.push_back(fd);
    ports.push_back(ntohs(address.sin_port));
  }
  for (const int fd : sockets) ::close(fd);
  return ports;
}

// A text of lines, each with its newline.
std::string linesText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What a shell command prints, standard error included.
std::string outputOf(const std::string& command) {
  return turtles::testing::shellOutput(command + " 2>&1");
}

// The code block of the README that holds `needle`: its lines, without their indent.
std::string readmeBlock(const std::string& needle) {
  const std::vector<std::string> lines =
      linesOf(fileText(fs::path(TURTLES_SOURCE_DIR) / "README.md"));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (!lines[k].starts_with("    ") || lines[k].find(needle) == std::string::npos) continue;
    std::size_t first = k;
    while (first > 0 && lines[first - 1].starts_with("    ")) --first;
    std::string block;
    for (std::size_t j = first; j < lines.size() && lines[j].starts_with("    "); ++j) {
      block += lines[j].substr(4) + "\n";
    }
    return block;
  }
  return {};
}

// A one-node Slurm cluster of the test's own: munged, slurmctld and slurmd on free ports, with
// their state, sockets and logs in the scratch directory. Starting slurmd takes root.
class SlurmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "starting slurmctld and slurmd needs root";
    if (!shellSucceeds("command -v parallel")) GTEST_SKIP() << "GNU parallel is not installed";
    const fs::path dir = dir_.path() / "slurm";
    fs::create_directories(dir / "state");
    fs::create_directories(dir / "spool");
    ASSERT_EQ(std::system(("/usr/sbin/mungekey --create --keyfile=" + (dir / "munge.key").string() +
                           " >/dev/null 2>&1")
                              .c_str()),
              0)
        << "mungekey failed: is munge installed (scripts/install-deps test)?";
    munged_.emplace(std::vector<std::string>{"/usr/sbin/munged", "--foreground", "--force",
                                             "--key-file=" + (dir / "munge.key").string(),
                                             "--socket=" + (dir / "munge.socket").string(),
                                             "--pid-file=" + (dir / "munged.pid").string(),
                                             "--seed-file=" + (dir / "munge.seed").string(),
                                             "--log-file=" + (dir / "munged.log").string()},
                    dir / "munged.out");
    ASSERT_TRUE(turtles::testing::eventually([&] { return fs::exists(dir / "munge.socket"); }))
        << fileText(dir / "munged.out") << fileText(dir / "munged.log");
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string hostname = host;
    hostname = hostname.substr(0, hostname.find('.'));
    conf_ = dir / "slurm.conf";
    const std::vector<int> ports = freePorts(2);
    writeFile(conf_,
              linesText({
                  "ClusterName=turtles",
                  "SlurmctldHost=" + hostname,
                  "SlurmctldPort=" + std::to_string(ports[0]),
                  "SlurmdPort=" + std::to_string(ports[1]),
                  "AuthType=auth/munge",
                  "CredType=cred/munge",
                  "AuthInfo=socket=" + (dir / "munge.socket").string(),
                  "SlurmUser=root",
                  "SlurmdUser=root",
                  "StateSaveLocation=" + (dir / "state").string(),
                  "SlurmdSpoolDir=" + (dir / "spool").string(),
                  "SlurmctldPidFile=" + (dir / "slurmctld.pid").string(),
                  "SlurmdPidFile=" + (dir / "slurmd.pid").string(),
                  "SlurmctldLogFile=" + (dir / "slurmctld.log").string(),
                  "SlurmdLogFile=" + (dir / "slurmd.log").string(),
                  "ProctrackType=proctrack/linuxproc",
                  "TaskPlugin=task/none",
                  "JobAcctGatherType=jobacct_gather/none",
                  "AccountingStorageType=accounting_storage/none",
                  "SelectType=select/cons_tres",
                  "SelectTypeParameters=CR_Core",
                  "MpiDefault=none",
                  "ReturnToService=2",
                  // Room for all eight tasks at once, however few cores the machine has.
                  "SlurmdParameters=config_overrides",
                  "NodeName=turtlesnode NodeHostname=" + hostname +
                      " NodeAddr=127.0.0.1 CPUs=8 State=UNKNOWN",
                  "PartitionName=test Nodes=turtlesnode Default=YES MaxTime=INFINITE State=UP",
              }));
    slurmctld_.emplace(
        std::vector<std::string>{"/usr/sbin/slurmctld", "-D", "-i", "-f", conf_.string()},
        dir / "slurmctld.out");
    slurmd_.emplace(std::vector<std::string>{"/usr/sbin/slurmd", "-D", "-N", "turtlesnode", "-f",
                                             conf_.string()},
                    dir / "slurmd.out");
    const std::string sinfo = "SLURM_CONF=" + conf_.string() + " sinfo -h -o %t -n turtlesnode";
    ASSERT_TRUE(turtles::testing::eventually([&] { return outputOf(sinfo) == "idle\n"; }))
        << outputOf(sinfo) << fileText(dir / "slurmctld.log") << fileText(dir / "slurmd.log");
  }

  // The environment that the cluster's clients and the README's commands run with.
  std::string environment() const {
    const std::string lab_dir = fs::path(TURTLES_LAB_BINARY).parent_path().string();
    return "SLURM_CONF=" + conf_.string() + " PATH=" + lab_dir + ":$PATH ";
  }

  TempDir dir_;
  fs::path conf_;
  // Stopped in the reverse order of their start.
  std::optional<Daemon> munged_, slurmctld_, slurmd_;
};

// The README's job-array recipe, as the README prints it, on a real cluster: its merged CSV holds
// the rows of the README's sweep of the same grid, seeds and configurations run by scripts/sweep.
TEST_F(SlurmTest, TheReadmesJobArrayRecipeGivesTheSweepsRows) {
  const std::string recipe = readmeBlock("sbatch ");
  ASSERT_NE(recipe.find("--merge"), std::string::npos) << recipe;
  const std::string sweep = readmeBlock("scripts/sweep -g 2000 -s 1-8 --grid ");
  ASSERT_FALSE(sweep.empty());
  // The README's commands, on configurations of its names small enough for a test.
  const fs::path work = dir_.path() / "work";
  fs::create_directories(work / "configs");
  writeFile(work / "configs" / "example.json", kConfigs.at("small"));
  writeFile(work / "configs" / "medium.json", kConfigs.at("wide"));
  fs::create_directory_symlink(fs::path(TURTLES_SOURCE_DIR) / "scripts", work / "scripts");
  writeFile(work / "recipe.sh", "set -e\n" + recipe);
  writeFile(work / "sweep.sh", "set -e\n" + sweep);
  for (const char* script : {"recipe.sh", "sweep.sh"}) {
    const std::string command = "cd " + work.string() + " && " + environment() +
                                "timeout 240 bash " + script + " >" + script + ".out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << script << ":\n"
                                               << fileText(work / (std::string(script) + ".out"))
                                               << outputOf("cat " + work.string() + "/slurm-*.out");
  }
  // Every task ran under Slurm, one seed each.
  for (int task = 1; task <= 8; ++task) {
    EXPECT_TRUE(fs::exists(work / ("sweep-" + std::to_string(task)) / "sweep.csv")) << task;
  }
  const std::vector<std::string> whole =
      rowsWithoutCpuSeconds(fileText(work / "sweep-grid/sweep.csv"));
  const std::vector<std::string> merged =
      rowsWithoutCpuSeconds(fileText(work / "sweep-all/sweep.csv"));
  // Two configurations under two mutation rates, a column of their own.
  ASSERT_EQ(whole.size(), 1U + 2U * 2U * 8U * 2000U);
  EXPECT_TRUE(whole.front().starts_with("config,seed,outcome,mutation_rate,generation,"));
  EXPECT_TRUE(merged == whole) << "the merged CSV differs from the sweep's";
  if (HasFailure()) {
    for (const char* log : {"slurmctld.log", "slurmd.log"}) {
      std::cerr << fileText(dir_.path() / "slurm" / log);
    }
  }
}

// GNU parallel through a real sshd on the loopback, with keys the test makes: every job runs on
// the "other machine", which gets the configurations sent and returns the CSVs and outcomes, and
// the sweep equals the one run here. Logging in as root keeps the test to root.
TEST_F(SweepTest, JobsRunThroughARealSshdOnThisMachine) {
  if (::geteuid() != 0) GTEST_SKIP() << "an sshd that logs a user in needs root";
  if (!shellSucceeds("command -v rsync")) GTEST_SKIP() << "rsync is not installed";
  const fs::path ssh = dir_.path() / "ssh";
  fs::create_directory(ssh);
  for (const char* key : {"host_key", "id"}) {
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + (ssh / key).string()).c_str()), 0)
        << "ssh-keygen failed: is openssh-client installed (scripts/install-deps test)?";
  }
  fs::copy_file(ssh / "id.pub", ssh / "authorized_keys");
  // sshd's privilege separation needs its directory, which its service would make at boot.
  fs::create_directories("/run/sshd");
  const std::string port = std::to_string(freePorts(1)[0]);
  writeFile(ssh / "sshd_config", linesText({
                                     "Port " + port,
                                     "ListenAddress 127.0.0.1",
                                     "HostKey " + (ssh / "host_key").string(),
                                     "PidFile " + (ssh / "sshd.pid").string(),
                                     "AuthorizedKeysFile " + (ssh / "authorized_keys").string(),
                                     "PermitRootLogin prohibit-password",
                                     "PasswordAuthentication no",
                                     "KbdInteractiveAuthentication no",
                                     "UsePAM no",
                                     "StrictModes no",
                                 }));
  writeFile(ssh / "ssh_config", linesText({
                                    "Host elsewhere",
                                    "  HostName 127.0.0.1",
                                    "  Port " + port,
                                    "  User root",
                                    "  IdentityFile " + (ssh / "id").string(),
                                    "  IdentitiesOnly yes",
                                    "  BatchMode yes",
                                    "  StrictHostKeyChecking no",
                                    "  UserKnownHostsFile /dev/null",
                                    "  LogLevel ERROR",
                                }));
  Daemon sshd({"/usr/sbin/sshd", "-D", "-e", "-f", (ssh / "sshd_config").string()},
              ssh / "sshd.out");
  const std::string client = "ssh -F " + (ssh / "ssh_config").string();
  ASSERT_TRUE(turtles::testing::eventually([&] {
    return shellSucceeds(client + " elsewhere true </dev/null");
  })) << fileText(ssh / "sshd.out");

  writeFile(dir_.path() / "logins", "2/elsewhere\n");
  const std::string command = "cd " + dir_.path().string() + " && PARALLEL_SSH='" + client + "' " +
                              kSweep + " -g 25 -s 1-3 --lab " + TURTLES_LAB_BINARY +
                              " -o remote --sshloginfile logins small.json wide.json";
  ASSERT_EQ(std::system((command + " 2>" + (dir_.path() / "err").string()).c_str()), 0)
      << fileText(dir_.path() / "err") << fileText(ssh / "sshd.out");
  ASSERT_EQ(sweep({}).exit_status, 0);
  EXPECT_EQ(rowsWithoutCpuSeconds(fileText(dir_.path() / "remote" / "sweep.csv")),
            rowsWithoutCpuSeconds(fileText(out() / "sweep.csv")));
  const std::vector<std::string> joblog = linesOf(fileText(dir_.path() / "remote" / "joblog"));
  ASSERT_EQ(joblog.size(), 7U);
  for (std::size_t k = 1; k < joblog.size(); ++k) {
    EXPECT_EQ(joblogFields(joblog[k])[1], "elsewhere") << joblog[k];
  }
}

// A grid runs every configuration under every point of the product of its values: a condition
// each, whose jobs are the runs of turtles-lab with the configuration keys written into the
// condition's configuration and the evolution parameters passed as --set; sweep.csv leads each
// row with the values, one column per name, but for a name that the statistics hold themselves.
TEST_F(SweepTest, AGridRunsEveryConditionAsTheLabRunsItsSettings) {
  const std::vector<std::string> grid = {"--grid", "population=20,40", "--grid",
                                         "mutation_rate=0.01,3/101,0.2"};
  std::vector<std::string> args = {"-g", "12", "-s", "1-2", "--lab", TURTLES_LAB_BINARY,
                                   "-o", "out"};
  args.insert(args.end(), grid.begin(), grid.end());
  std::vector<std::string> dry = args;
  dry.insert(dry.end(), {"--dry-run", "small.json"});
  const ProcessResult listed = runIn(dir_.path(), kSweep, dry);
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  const std::vector<std::string> jobs = linesOf(listed.out);
  ASSERT_EQ(jobs.size(), 12U) << listed.out;
  EXPECT_EQ(jobs[0], "small-g1 1 population=20 mutation_rate=0.01");
  EXPECT_EQ(jobs[3], "small-g2 2 population=20 mutation_rate=3/101");
  EXPECT_EQ(jobs[11], "small-g6 2 population=40 mutation_rate=0.2");
  EXPECT_FALSE(fs::exists(out())) << "a dry run writes nothing";

  args.push_back("small.json");
  const ProcessResult swept = runIn(dir_.path(), kSweep, args);
  ASSERT_EQ(swept.exit_status, 0) << swept.err;
  const std::vector<std::string> merged = linesOf(fileText(out() / "sweep.csv"));
  ASSERT_EQ(merged.size(), 1U + 12U * 12U);
  EXPECT_TRUE(merged[0].starts_with("config,seed,outcome,mutation_rate,generation,population,"))
      << merged[0];
  const ProcessResult direct =
      runIn(dir_.path(), TURTLES_LAB_BINARY,
            {"run", "--generations", "12", "--seed", "2", "--config", "small.json", "--set",
             "population=40", "--set", "mutation_rate=3/101", "--stats", "direct.csv"});
  ASSERT_EQ(direct.exit_status, 0) << direct.err;
  std::vector<std::string> want = rowsWithoutCpuSeconds(fileText(dir_.path() / "direct.csv"));
  want.erase(want.begin());
  std::vector<std::string> got;
  for (const std::string& row : merged) {
    if (row.starts_with("small-g5,2,completed,3/101,")) {
      got.push_back(withoutCpuSeconds(row.substr(row.find("3/101,") + 6)));
    }
  }
  EXPECT_EQ(got, want);
  EXPECT_NE(fileText(out() / "configs" / "small-g5.json").find("\"population\": 40"),
            std::string::npos);
  EXPECT_EQ(fileText(out() / "configs" / "small-g5.set"), "--set mutation_rate=3/101\n");
  // Another grid is another sweep.
  std::vector<std::string> other = {
      "-g", "12",  "-s",       "1-2",    "--lab",         TURTLES_LAB_BINARY,
      "-o", "out", "--resume", "--grid", "population=20", "small.json"};
  const ProcessResult refused = runIn(dir_.path(), kSweep, other);
  EXPECT_EQ(refused.exit_status, 2) << refused.err;
}

// With --checkpoint a job stopped half way goes on from its checkpoint when the sweep is resumed,
// not from generation 0, to the rows of a sweep never stopped. The stand-in turtles-lab runs the
// first try of each job to generation 7 only and reports it stopped (status 143), as a job that a
// batch system's time limit ended.
TEST_F(SweepTest, ACheckpointedJobStoppedHalfWayGoesOnFromItsCheckpoint) {
  const fs::path stand_in = dir_.path() / "stopped-lab";
  writeFile(stand_in,
            "#!/bin/bash\n"
            "[ \"$1\" = run ] || exec " TURTLES_LAB_BINARY
            " \"$@\"\n"
            "args=(\"$@\")\n"
            "for k in \"${!args[@]}\"; do\n"
            "  [ \"${args[k]}\" != --generations ] || args[k+1]=7\n"
            "done\n" TURTLES_LAB_BINARY " \"${args[@]}\" && exit 143\n");
  fs::permissions(stand_in, fs::perms::owner_all);
  const auto sweepWith = [&](const std::string& lab, const std::string& dir, bool resume) {
    std::vector<std::string> args = {"-g",    "20", "-s", "1-2", "--checkpoint", "--best",
                                     "--lab", lab,  "-o", dir,   "small.json"};
    if (resume) args.insert(args.begin(), "--resume");
    return runIn(dir_.path(), kSweep, args);
  };
  const ProcessResult stopped = sweepWith(stand_in.string(), "out", false);
  EXPECT_EQ(stopped.exit_status, 1) << stopped.err;
  EXPECT_TRUE(fs::exists(out() / "jobs" / "small-2.checkpoint"));
  EXPECT_FALSE(fs::exists(out() / "jobs" / "small-2.outcome"));
  const ProcessResult resumed = sweepWith(stand_in.string(), "out", true);
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  const auto manifest = nlohmann::json::parse(fileText(out() / "jobs" / "small-2.manifest.json"));
  ASSERT_EQ(manifest["resumes"].size(), 1U);
  EXPECT_EQ(manifest["resumes"][0]["from_generation"], 7);
  ASSERT_EQ(sweepWith(TURTLES_LAB_BINARY, "whole", false).exit_status, 0);
  EXPECT_EQ(rowsWithoutCpuSeconds(fileText(out() / "sweep.csv")),
            rowsWithoutCpuSeconds(fileText(dir_.path() / "whole" / "sweep.csv")));
  EXPECT_EQ(fileText(out() / "jobs" / "small-1.jsonl"),
            fileText(dir_.path() / "whole" / "jobs" / "small-1.jsonl"));
}

// A stop rule goes to every job, and each row's outcome is the job's own: what its manifest
// says, the outcome and rows that a direct run with that rule gives.
TEST_F(SweepTest, StopRulesReachEveryJobAndNameEachJobsOutcome) {
  const std::vector<std::vector<std::string>> kRules = {{"--stagnation", "3"},
                                                        {"--until", "top_score >= 3"}};
  for (const std::vector<std::string>& rule : kRules) {
    SCOPED_TRACE(rule[0]);
    fs::remove_all(out());
    const ProcessResult result = sweep(rule);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::string> expected;
    std::size_t stopped = 0;
    for (const auto& [name, text] : kConfigs) {
      for (const char* seed : {"1", "2", "3"}) {
        std::vector<std::string> args = {"run", "--generations", "25",           "--seed",
                                         seed,  "--config",      name + ".json", "--stats",
                                         "-",   "--manifest",    "direct.json"};
        args.insert(args.end(), rule.begin(), rule.end());
        const ProcessResult single = runIn(dir_.path(), TURTLES_LAB_BINARY, args);
        ASSERT_EQ(single.exit_status, 0) << single.err;
        const std::string outcome =
            nlohmann::json::parse(fileText(dir_.path() / "direct.json"))["outcome"];
        stopped += outcome != "completed" ? 1 : 0;
        EXPECT_EQ(fileText(out() / "jobs" / (name + "-" + seed + ".outcome")), outcome + "\n");
        const std::vector<std::string> rows = linesOf(single.out);
        if (expected.empty()) expected.push_back("config,seed,outcome," + rows[0]);
        for (std::size_t k = 1; k < rows.size(); ++k) {
          expected.push_back(withoutCpuSeconds(name + "," + seed + "," + outcome + "," + rows[k]));
        }
      }
    }
    EXPECT_GT(stopped, 0U) << "the rule ends no job: the test shows nothing";
    expected[0] = withoutCpuSeconds(expected[0]);
    EXPECT_EQ(rowsWithoutCpuSeconds(fileText(out() / "sweep.csv")), expected);
  }
}

// A job out of time is not done: no outcome, no rows in the merge, and a resume goes on from its
// checkpoint. A microsecond ends every run after its first generation.
TEST_F(SweepTest, AJobOutOfTimeIsNotDoneAndAResumeGoesOnFromItsCheckpoint) {
  const auto sweepWith = [&](bool resume) {
    std::vector<std::string> args = {"-g",       "20",           "-s",
                                     "1",        "--checkpoint", "--max-seconds",
                                     "0.000001", "--lab",        TURTLES_LAB_BINARY,
                                     "-o",       "out",          "small.json"};
    if (resume) args.insert(args.begin(), "--resume");
    return runIn(dir_.path(), kSweep, args);
  };
  const ProcessResult first = sweepWith(false);
  EXPECT_EQ(first.exit_status, 1) << first.err;
  EXPECT_NE(first.err.find("1 of 1 jobs are not done"), std::string::npos) << first.err;
  EXPECT_FALSE(fs::exists(out() / "jobs" / "small-1.outcome"));
  EXPECT_FALSE(fs::exists(out() / "sweep.csv"));
  EXPECT_EQ(nlohmann::json::parse(fileText(out() / "jobs" / "small-1.manifest.json"))["outcome"],
            "time-limit");
  ASSERT_TRUE(fs::exists(out() / "jobs" / "small-1.checkpoint"));

  const ProcessResult resumed = sweepWith(true);
  EXPECT_EQ(resumed.exit_status, 1) << resumed.err;
  const auto manifest = nlohmann::json::parse(fileText(out() / "jobs" / "small-1.manifest.json"));
  EXPECT_EQ(manifest["outcome"], "time-limit");
  ASSERT_EQ(manifest["resumes"].size(), 1U) << manifest.dump();
  EXPECT_GT(manifest["resumes"][0]["from_generation"], 0);
  EXPECT_FALSE(fs::exists(out() / "jobs" / "small-1.outcome"));
}

// A replay experiment: every seed a fork of one checkpoint, the rows of turtles-lab replay.
TEST_F(SweepTest, AReplaySweepForksTheCheckpointOncePerSeed) {
  const ProcessResult original = runIn(dir_.path(), TURTLES_LAB_BINARY,
                                       {"run", "--generations", "10", "--seed", "42", "--config",
                                        "small.json", "--checkpoint", "frozen.ckpt"});
  ASSERT_EQ(original.exit_status, 0) << original.err;
  const ProcessResult swept =
      runIn(dir_.path(), kSweep,
            {"-g", "30", "-s", "1-3", "--replay", "frozen.ckpt", "--phylogeny", "--lineage",
             "--best-at", "end", "--lab", TURTLES_LAB_BINARY, "-o", "out"});
  ASSERT_EQ(swept.exit_status, 0) << swept.err;
  const ProcessResult fork =
      runIn(dir_.path(), TURTLES_LAB_BINARY,
            {"replay", "frozen.ckpt", "--seed", "2", "--generations", "30", "--stats", "fork.csv"});
  ASSERT_EQ(fork.exit_status, 0) << fork.err;
  EXPECT_EQ(rowsWithoutCpuSeconds(fileText(out() / "jobs" / "frozen-2.csv")),
            rowsWithoutCpuSeconds(fileText(dir_.path() / "fork.csv")));
  EXPECT_EQ(linesOf(fileText(out() / "sweep.csv")).size(), 1U + 3U * 20U);
  EXPECT_EQ(linesOf(fileText(out() / "jobs" / "frozen-3.jsonl")).size(), 1U) << "--best-at end";
  EXPECT_TRUE(fs::exists(out() / "jobs" / "frozen-1.phylogeny.csv"));
  EXPECT_TRUE(fs::exists(out() / "jobs" / "frozen-1.lineage.jsonl"));
}

TEST_F(SweepTest, GridsAndReplaysRefuseWhatTheyCannotRun) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  writeFile(dir_.path() / "frozen.ckpt", "");
  const Case kCases[] = {
      {{"--grid", "population", "small.json"}, "sweep: --grid population is not NAME=V1,V2,..."},
      {{"--grid", "bits=6,6", "small.json"}, "sweep: --grid bits: the value 6 is given twice"},
      {{"--grid", "bits=6", "--grid", "bits=8", "small.json"}, "sweep: --grid bits is given twice"},
      {{"--grid", "mutation_rate=0.1,a b", "small.json"}, "is not a value"},
      {{"--grid", "population=many", "small.json"}, "population: many is not an integer"},
      {{"--replay", "frozen.ckpt", "small.json"}, "sweep: --replay takes no configuration"},
      {{"--replay", "frozen.ckpt", "--grid", "bits=6"}, "sweep: --replay takes no --grid"},
      {{"--replay", "absent.ckpt"}, "sweep: no checkpoint absent.ckpt"},
      {{"--checkpoint", "-S", "elsewhere", "small.json"}, "not with --sshloginfile or -S"},
      {{"--best-at", "start", "small.json"}, "--best-at must be every or end"},
      {{"--threads", "0", "small.json"}, "--threads must be a positive integer"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"-g", "5",  "-s", "1", "--lab", TURTLES_LAB_BINARY,
                                     "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult result = runIn(dir_.path(), kSweep, args);
    EXPECT_EQ(result.exit_status, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(out() / "configs")) << c.message;
  }
}
}  // namespace
}  // namespace turtles::lab
