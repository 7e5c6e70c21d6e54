// What a turtles-lab run leaves in its outputs: the file a path leads to, written in place and
// never replaced; whole rows whatever stops the run (a signal, SIGKILL, a full disk, a population
// that dies out); and rows that are the ones of the same run done without a stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/tmux.hpp"
#include "lab_process.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

// A row counts as whole when splitting it on commas gives this many fields. A column added to or
// taken from the statistics has to be matched here, or expectWholeRows fails for the header as
// well as the rows.
constexpr std::size_t kColumns = 21;

// Read from the source tree at run time, so the tests follow edits to the shipped file without
// being rebuilt. Expected results that depend on its values, such as the generations in which
// small populations die out, follow those edits too.
std::string shippedConfiguration() {
  return fileText(fs::path(TURTLES_SOURCE_DIR) / "input.json");
}

// The shipped configuration with another population.
std::string withPopulation(int population) {
  // The pattern takes the key, the colon, optional spaces and the digits, so withPopulation(5)
  // yields "population": 5 whatever number stood there. If the key were missing, regex_replace
  // would return the text unchanged and the run would use the shipped population.
  return std::regex_replace(shippedConfiguration(), std::regex("\"population\": *[0-9]+"),
                            "\"population\": " + std::to_string(population));
}

// A CSV of whole rows: every line has the header's columns, and the text ends with a line feed.
void expectWholeRows(const std::string& csv, const std::string& what) {
  // A fatal assertion in a helper returns from the helper only, and the calling test goes on. It
  // is fatal because back() on an empty string is undefined. A header is expected, so an empty CSV
  // is a failure.
  ASSERT_FALSE(csv.empty()) << what;
  // The field count alone would miss a row cut inside its last field, which still has all its
  // commas; the missing line feed gives that away.
  EXPECT_EQ(csv.back(), '\n') << what;
  for (const std::string& line : linesOf(csv)) {
    EXPECT_EQ(splitOn(line, ',').size(), kColumns) << what << ": " << line;
  }
}

// JSON Lines of whole records: each line parses, and the text ends with a line feed.
void expectWholeRecords(const std::string& jsonl, const std::string& what) {
  // JSON Lines have no header, so a run stopped before its first record may rightly leave an empty
  // file. This is where the rule differs from the one for a CSV.
  if (jsonl.empty()) return;
  EXPECT_EQ(jsonl.back(), '\n') << what;
  for (const std::string& line : linesOf(jsonl)) {
    // accept() answers false on malformed text where parse() would throw, so the remaining lines
    // are still checked. Only the first 80 characters of a bad record go into the message.
    EXPECT_TRUE(nlohmann::json::accept(line)) << what << ": " << line.substr(0, 80);
  }
}

// The CSV without its last column, the CPU time, which differs from run to run.
std::string withoutCpuSeconds(const std::string& csv) {
  // Each match runs from a line's last comma through its line feed, so "a,b,c\n1,2,3\n" becomes
  // "a,b\n1,2\n". The header loses its last name too, which does no harm as both sides of a
  // comparison are cut alike. A last row without a line feed keeps its time.
  return std::regex_replace(csv, std::regex(",[^,\n]*\n"), "\n");
}

// The names in a directory, sorted.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  // The iterator gives entries in no set order, hence the sort before comparing with a fixed list.
  // Links appear under their own names, dangling ones included, and subdirectories are not
  // entered.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The header of a CSV is counted: three generations give 4 lines of statistics but 3 lines of best
// records.
std::size_t lineCount(const fs::path& path) {
  return linesOf(fileText(path)).size();
}

// Each case prepares a fresh directory, runs three generations with a fixed seed and then looks at
// both the link or special file and the data behind it. Writing a temporary file and renaming it
// over the path would fail here, since the rename would put a regular file where the link or FIFO
// was.
TEST(RunOutputsTest, AnOutputIsWrittenWhereItsPathLeadsAndNothingIsReplaced) {
  struct Case {
    const char* what;
    // Called before the run, with the directory the run will have as its working directory; the
    // relative names in `outputs` therefore lead to what it made.
    std::function<void(const fs::path& dir)> make;
    std::vector<std::string> outputs;
    std::function<void(const fs::path& dir, const ProcessResult& result)> check;
  };
  const std::vector<Case> table{
      {"a link to standard output, as /dev/stdout is",
       [](const fs::path& dir) { fs::create_symlink("/proc/self/fd/1", dir / "stdout"); },
       {"--stats", "stdout"},
       [](const fs::path& dir, const ProcessResult& result) {
         EXPECT_TRUE(fs::is_symlink(dir / "stdout"));
         expectWholeRows(result.out, "standard output");
         // The header and generations 0, 1 and 2. An exact count also shows that nothing else is
         // printed among the rows.
         EXPECT_EQ(linesOf(result.out).size(), 4U);
       }},
      {"a link to a regular file",
       [](const fs::path& dir) {
         fs::create_directory(dir / "data");
         // The old text is longer than 5000 characters so that writing in place without truncating
         // would show: dots would remain after the new rows and break the column count. The
         // temporary stream closes at the end of the statement, so the text is in the file before
         // the run starts.
         std::ofstream(dir / "data/stats.csv")
             << "an earlier run, with more text than the new one" << std::string(5000, '.') << "\n";
         // A relative link target is resolved from the directory that holds the link, here the
         // run's own directory.
         fs::create_symlink("data/stats.csv", dir / "stats.csv");
       },
       {"--stats", "stats.csv"},
       [](const fs::path& dir, const ProcessResult&) {
         EXPECT_TRUE(fs::is_symlink(dir / "stats.csv"));
         expectWholeRows(fileText(dir / "data/stats.csv"), "data/stats.csv");
         EXPECT_EQ(lineCount(dir / "data/stats.csv"), 4U);
       }},
      {"a link to a device",
       [](const fs::path& dir) { fs::create_symlink("/dev/null", dir / "null"); },
       {"--stats", "null", "--best", "best.jsonl"},
       [](const fs::path& dir, const ProcessResult&) {
         EXPECT_TRUE(fs::is_symlink(dir / "null"));
         EXPECT_TRUE(fs::is_character_file("/dev/null"));
         // The discarded statistics must not disturb the other output: one record for each of the
         // three generations, with no header.
         EXPECT_EQ(lineCount(dir / "best.jsonl"), 3U);
       }},
      {"a FIFO, read as the run writes",
       [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0); },
       {"--stats", "fifo"},
       [](const fs::path& dir, const ProcessResult&) {
         EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
         // read.csv is the reader thread's copy of what came through the FIFO.
         EXPECT_EQ(lineCount(dir / "read.csv"), 4U);
       }},
      {"one output named as the other's name with .tmp",
       [](const fs::path&) {},
       {"--stats", "X.tmp", "--best", "X", "--reports", "R.tmp"},
       [](const fs::path& dir, const ProcessResult&) {
         // If outputs went through temporary files named with .tmp, the file for X would collide
         // with the output X.tmp. Both must come out complete, each in its own format.
         expectWholeRows(fileText(dir / "X.tmp"), "X.tmp");
         EXPECT_EQ(lineCount(dir / "X.tmp"), 4U);
         expectWholeRecords(fileText(dir / "X"), "X");
         EXPECT_EQ(lineCount(dir / "X"), 3U);
         EXPECT_NE(fileText(dir / "R.tmp").find("Generation number: 0\n"), std::string::npos);
       }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir.path());
    std::thread reader;
    // Opening a FIFO for writing waits until someone opens it for reading, so the reader has to be
    // running before runLabIn, which returns only when the run has ended. The thread is started
    // only for the case that made a FIFO.
    if (fs::is_fifo(dir.path() / "fifo")) {
      reader = std::thread([&] {
        std::ifstream fifo(dir.path() / "fifo");
        // Copying ends when the writing side is closed, that is, when the run is done with the
        // output.
        std::ofstream(dir.path() / "read.csv") << fifo.rdbuf();
      });
    }
    std::vector<std::string> args{"run", "--generations", "3", "--seed", "42"};
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    const ProcessResult result = runLabIn(dir.path(), args, shippedConfiguration());
    // Joined before the check, so that read.csv is complete and closed when its lines are counted.
    if (reader.joinable()) reader.join();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    c.check(dir.path(), result);
    // No temporary file may remain after the run. X.tmp and R.tmp are exempt because one case asks
    // for them as outputs by those names.
    for (const std::string& name : namesIn(dir.path())) {
      EXPECT_TRUE(name.find(".tmp") == std::string::npos || name == "X.tmp" || name == "R.tmp")
          << name;
    }
  }
}

// Comparing the paths as text would miss these pairs. Each one reaches the same file by a
// different route, and the run must find that out before it opens or truncates either of them.
TEST(RunOutputsTest, OutputsThatAreOneFileAreRefusedBeforeAnyIsCreated) {
  struct Case {
    std::vector<std::string> outputs;
    const char* message;
  };
  // In order: a link to an existing file, a link whose target does not exist yet, a path through a
  // subdirectory and back, and two ways of naming standard output.
  const std::vector<Case> table{
      {{"--stats", "real.csv", "--best", "link.csv"}, "--stats and --best name the same file"},
      {{"--stats", "new.csv", "--reports", "dangling.csv"},
       "--stats and --reports name the same file"},
      {{"--best", "sub/../new.csv", "--reports", "new.csv"},
       "--best and --reports name the same file"},
      {{"--stats", "-", "--best", "/dev/stdout"}, "--stats and --best name the same file"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    std::ofstream(dir.path() / "real.csv") << "an earlier run\n";
    fs::create_symlink("real.csv", dir.path() / "link.csv");
    // new.csv is never made by the test, so the two names can be found equal only by following the
    // link to a file that is not there.
    fs::create_symlink("new.csv", dir.path() / "dangling.csv");
    fs::create_directory(dir.path() / "sub");
    std::vector<std::string> args{"run", "--generations", "3", "--seed", "42"};
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    const ProcessResult result = runLabIn(dir.path(), args, shippedConfiguration());
    // Usage errors are recognised by a status above 100 and not by one exact value.
    EXPECT_GT(result.exit_status, 100);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The old contents show that the file was not truncated before the refusal. The listing that
    // follows has no new.csv, so nothing was created through the dangling link either.
    EXPECT_EQ(fileText(dir.path() / "real.csv"), "an earlier run\n");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"dangling.csv", "input.json",
                                                             "link.csv", "real.csv", "sub"}));
  }
}

// Whether a file holds a checkpoint, by its first line.
bool isCheckpoint(const fs::path& path) {
  // Used where the checkpoint lies behind a link, to show that the target's earlier text has given
  // way to a real checkpoint.
  return fileText(path).starts_with("turtles-lab checkpoint\n");
}

// Unlike the outputs, a checkpoint or manifest that is a regular file is replaced through a
// temporary file beside it. The cases cover what follows from that: links must survive, the
// directory must be writable, the temporary name must not clash with another path, and a refusal
// must come before the outputs are touched.
TEST(RunOutputsTest, TheCheckpointAndTheManifestAreWrittenAsSafelyAsTheOutputs) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> make;
    std::vector<std::string> files;  // after run --generations 3 --seed 42
    int exit_status;                 // 0, 1, or above 100 for any usage error
    std::string message;             // in standard error
    std::function<void(const fs::path& dir, const ProcessResult& result)> check;
  };
  // Puts a file with old text behind the link, in another directory, so that a case can tell
  // replacing the target from replacing the link.
  const auto store = [](const fs::path& dir) {
    fs::create_directory(dir / "store");
    std::ofstream(dir / "store/real") << "an earlier version\n";
  };
  // Shared by the refusals: s.csv was asked for but must not exist, and the configuration must
  // read as before.
  const auto nothingMade = [](const fs::path& dir, const ProcessResult&) {
    EXPECT_FALSE(fs::exists(dir / "s.csv"));
    EXPECT_EQ(fileText(dir / "input.json"), shippedConfiguration());
  };
  const std::vector<Case> table{
      {"a checkpoint behind a link: the target is replaced, the link stays",
       [&](const fs::path& dir) {
         store(dir);
         fs::create_symlink("store/real", dir / "c.ckpt");
       },
       {"--stats", "s.csv", "--checkpoint", "c.ckpt"},
       0,
       "",
       [](const fs::path& dir, const ProcessResult&) {
         EXPECT_TRUE(fs::is_symlink(dir / "c.ckpt"));
         EXPECT_TRUE(isCheckpoint(dir / "store/real"));
         // The resume writes the checkpoint again, so the link has to survive a second
         // replacement. --generations is the total and not an addition: 3 done and 5 asked for
         // leave 5 rows and the header, the 6 lines expected below.
         const ProcessResult more = runLabIn(dir, {"resume", "c.ckpt", "--generations", "5"});
         EXPECT_EQ(more.exit_status, 0) << more.err;
         EXPECT_TRUE(fs::is_symlink(dir / "c.ckpt"));
         EXPECT_EQ(lineCount(dir / "s.csv"), 6U);
       }},
      {"a manifest behind a link",
       [&](const fs::path& dir) {
         store(dir);
         fs::create_symlink("store/real", dir / "m.json");
       },
       {"--stats", "s.csv", "--manifest", "m.json"},
       0,
       "",
       [](const fs::path& dir, const ProcessResult&) {
         EXPECT_TRUE(fs::is_symlink(dir / "m.json"));
         // Parsing the file behind the link proves that the old text is gone entirely, as any
         // remnant would make the JSON invalid.
         EXPECT_EQ(nlohmann::json::parse(fileText(dir / "store/real"))["generations_done"], 3);
       }},
      {"a manifest on standard output, written in place",
       [](const fs::path& dir) { fs::create_symlink("/proc/self/fd/1", dir / "out.json"); },
       {"--stats", "s.csv", "--manifest", "out.json"},
       0,
       "",
       [](const fs::path& dir, const ProcessResult& result) {
         EXPECT_TRUE(fs::is_symlink(dir / "out.json"));
         // The whole of standard output must be one JSON value; a stray line printed beside the
         // manifest would make parse() throw.
         EXPECT_EQ(nlohmann::json::parse(result.out)["generations_done"], 3);
       }},
      {"a checkpoint that is a device",
       [](const fs::path& dir) { fs::create_symlink("/dev/null", dir / "null"); },
       {"--stats", "s.csv", "--checkpoint", "null"},
       1,
       "cannot write the checkpoint null: it is not a regular file (a checkpoint must be a file)",
       [&](const fs::path& dir, const ProcessResult& result) {
         EXPECT_TRUE(fs::is_symlink(dir / "null"));
         nothingMade(dir, result);
       }},
      {"a checkpoint in a directory that does not exist",
       [](const fs::path&) {},
       {"--stats", "s.csv", "--checkpoint", "none/d/run.ckpt"},
       1,
       "cannot write the checkpoint none/d/run.ckpt: cannot write in ",
       nothingMade},
      {"a manifest in a directory that does not exist",
       [](const fs::path&) {},
       {"--stats", "s.csv", "--manifest", "none/m.json"},
       1,
       "cannot write the manifest none/m.json: cannot write in ",
       nothingMade},
      {"an output named as the checkpoint's temporary file",
       [](const fs::path&) {},
       {"--stats", "c2.ckpt.tmp", "--checkpoint", "c2.ckpt"},
       101,
       "--stats and the temporary file of --checkpoint name the same file",
       [](const fs::path& dir, const ProcessResult&) {
         // The statistics were to go to this very name, so its absence shows that the clash was
         // found before the output was opened.
         EXPECT_FALSE(fs::exists(dir / "c2.ckpt.tmp"));
       }},
      {"an output named as the manifest's temporary file",
       [](const fs::path&) {},
       {"--stats", "m3.json.tmp", "--manifest", "m3.json"},
       101,
       "--stats and the temporary file of --manifest name the same file",
       nothingMade},
      {"a checkpoint named as the manifest's temporary file",
       [](const fs::path&) {},
       {"--stats", "s.csv", "--checkpoint", "c4.tmp", "--manifest", "c4"},
       101,
       "--checkpoint and the temporary file of --manifest name the same file",
       nothingMade},
      {"an output that is the configuration given",
       [](const fs::path& dir) { std::ofstream(dir / "my.json") << shippedConfiguration(); },
       {"--config", "my.json", "--stats", "my.json"},
       101,
       "--config and --stats name the same file: my.json",
       [](const fs::path& dir, const ProcessResult&) {
         // Opening the statistics would have truncated the configuration, so its unchanged text
         // shows that the refusal came first.
         EXPECT_EQ(fileText(dir / "my.json"), shippedConfiguration());
       }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir.path());
    std::vector<std::string> args{"run", "--generations", "3", "--seed", "42"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const ProcessResult result = runLabIn(dir.path(), args, shippedConfiguration());
    // A status above 100 in the table stands for the whole class of usage errors, so 101 matches
    // any such status; 0 and 1 are compared exactly.
    if (c.exit_status > 100) {
      EXPECT_GT(result.exit_status, 100) << result.err;
    } else {
      EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    }
    // The table may hold just the start of a message: "cannot write in " is followed by text the
    // case does not fix.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    c.check(dir.path(), result);
  }
  // The default configuration is as much the run's as one given: no option may name it.
  for (const char* option : {"--stats", "--best", "--checkpoint", "--manifest"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    const ProcessResult result = runLabIn(
        dir.path(), {"run", "--generations", "3", option, "input.json"}, shippedConfiguration());
    EXPECT_GT(result.exit_status, 100) << result.err;
    EXPECT_NE(result.err.find("--config and " + std::string(option) + " name the same file"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(fileText(dir.path() / "input.json"), shippedConfiguration());
  }
}

// Both commands reach the checkpoint through a link to the lab's standard input. With a
// redirection it can be read but not replaced; with a pipe it is refused on reading, so the two
// messages differ.
TEST(RunOutputsTest, AResumeWritesOnlyACheckpointThatIsAFile) {
  TempDir dir;
  ASSERT_EQ(runLabIn(dir.path(),
                     {"run", "--generations", "3", "--seed", "42", "--stats", "s.csv",
                      "--checkpoint", "run.ckpt"},
                     shippedConfiguration())
                .exit_status,
            0);
  // As `resume /dev/stdin < run.ckpt` does: what the checkpoint is read from is no file to
  // replace, nor is a pipe one to read.
  fs::create_symlink("/proc/self/fd/0", dir.path() / "in.ckpt");
  // Kept to show afterwards that a refused resume neither appended to nor truncated the statistics
  // of the run it was to continue.
  const std::string stats = fileText(dir.path() / "s.csv");
  // The single quotes keep a path with spaces as one word for the shell that runs the command.
  const std::string lab = "'" + labBinary() + "' resume in.ckpt --generations 6";
  const std::pair<std::string, const char*> kCases[] = {
      {lab + " < run.ckpt",
       "cannot write the checkpoint in.ckpt: it is not a regular file (a checkpoint must be a "
       "file)"},
      {"cat run.ckpt | " + lab,
       "cannot read the checkpoint in.ckpt: it is not a regular file (a checkpoint is a file)"},
  };
  for (const auto& [command, message] : kCases) {
    SCOPED_TRACE(command);
    ProcessOptions options;
    // The redirection and the pipe are the shell's work, so the shell is the program started. Its
    // status is that of the last command, which in both cases is the lab.
    options.program = "/bin/sh";
    options.args = {"-c", command};
    const ProcessResult result = runTurtlesIn(dir.path(), options);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_EQ(lastLine(result.err),
              "Error: unhandled exception: " + std::string(message) + " [IOError]");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "in.ckpt"));
    EXPECT_EQ(fileText(dir.path() / "s.csv"), stats);
  }
}

// A long run of the shipped configuration with every output, started in `dir`.
std::vector<std::string> longRun(const std::string& seed) {
  // The generation count is far beyond what a test waits for, so the run ends by a signal and not
  // by itself. The paths are relative, so the process must be started in the directory to be
  // examined.
  return {"run",   "--generations", "100000000",  "--seed",    seed,         "--stats",
          "s.csv", "--best",        "best.jsonl", "--reports", "reports.txt"};
}

// Stops a run at a moment that is not fixed, reads from its message how far it came, and then does
// a fresh run of exactly that length. Equal files show that the stop changed nothing in the rows
// already written.
TEST(RunOutputsTest, AStopEndsAfterTheGenerationWithItsRowsAndTheRunIsTheSameRun) {
  // The statuses follow the shell's convention of 128 plus the signal's number: SIGINT is 2 and
  // gives 130, SIGTERM is 15 and gives 143.
  for (const auto& [signal_number, exit_status, name] :
       std::vector<std::tuple<int, int, std::string>>{{SIGINT, 130, "SIGINT"},
                                                      {SIGTERM, 143, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    // The logs have a directory of their own, so that the listing of `dir` below holds just the
    // run's files.
    TempDir logs, dir;
    std::ofstream(dir.path() / "input.json") << shippedConfiguration();
    LabProcess lab(dir.path(), logs.path(), longRun("7"));
    // Waiting for more than 100 lines makes sure that the signal meets a run well into its
    // generations and not one still starting up.
    ASSERT_TRUE(eventually([&] { return lineCount(dir.path() / "s.csv") > 100; }));
    lab.signal(signal_number);
    const ProcessResult result = lab.wait();
    EXPECT_EQ(result.exit_status, exit_status) << result.err;
    std::smatch match;
    // The whole of standard error must match. The back-reference \1 requires the generation named
    // as the last one done to be the last one the outputs are said to hold.
    ASSERT_TRUE(std::regex_match(
        result.err, match,
        std::regex("turtles-lab: stopped by " + name +
                   " after generation ([0-9]+) of 100000000; the outputs hold generations 0 to "
                   "\\1\\.\n")))
        << result.err;
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"best.jsonl", "input.json", "reports.txt", "s.csv"}));

    const std::string stats = fileText(dir.path() / "s.csv");
    const std::string best = fileText(dir.path() / "best.jsonl");
    expectWholeRows(stats, "s.csv");
    expectWholeRecords(best, "best.jsonl");
    // Guards the subtractions below: sizes are unsigned, and rows - 1 would wrap round if there
    // were no row.
    ASSERT_GE(linesOf(stats).size(), 2U);
    const std::size_t rows = linesOf(stats).size() - 1;
    // Generations count from 0: 151 lines are the header and 150 rows, and the message must then
    // name generation 149.
    EXPECT_EQ(std::to_string(rows - 1), match[1].str());
    EXPECT_EQ(linesOf(best).size(), rows);
    // The rows of the stopped run are those of a run of as many generations.
    TempDir again;
    // `rows` is a number of generations, one more than the last generation's number, so the second
    // run ends on the same generation as the stopped one.
    const ProcessResult whole =
        runLabIn(again.path(),
                 {"run", "--generations", std::to_string(rows), "--seed", "7", "--stats", "s.csv",
                  "--best", "best.jsonl", "--reports", "reports.txt"},
                 shippedConfiguration());
    ASSERT_EQ(whole.exit_status, 0) << whole.err;
    EXPECT_EQ(withoutCpuSeconds(stats), withoutCpuSeconds(fileText(again.path() / "s.csv")));
    // The best records are compared as they are, while the statistics and the reports first have
    // their CPU times removed or masked.
    EXPECT_EQ(best, fileText(again.path() / "best.jsonl"));
    EXPECT_EQ(maskCpuTime(fileText(dir.path() / "reports.txt")),
              maskCpuTime(fileText(again.path() / "reports.txt")));
  }
}

// Whether `signal_number` still waits to be delivered to process `pid`: two signals of one
// kind sent before the first is delivered count as one.
bool signalPending(pid_t pid, int signal_number) {
  // If the process has already gone, the file cannot be opened, the loop reads nothing and the
  // answer is false, so a wait for delivery also ends when the process does.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // Signal n is bit n - 1 of the mask: SIGINT is 2, so its bit has the value 2.
  const unsigned long long bit = 1ULL << (signal_number - 1);
  for (std::string line; std::getline(status, line);) {
    // SigPnd lists signals pending for the one thread, ShdPnd those for the process as a whole. A
    // signal sent to a process waits in the second; both are looked at.
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      // The mask comes after the seven characters of the label as hexadecimal digits; stoull skips
      // the white space before them.
      if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
    }
  }
  return false;
}

// Sends SIGINT `count` times, each once the one before has been delivered.
void interrupt(const LabProcess& lab, int count) {
  for (int k = 0; k < count; ++k) {
    lab.signal(SIGINT);
    // Without the wait, a second SIGINT could merge with the first, and a test that sends two
    // would see the run stop as if for one.
    ASSERT_TRUE(eventually([&] { return !signalPending(lab.pid(), SIGINT); }));
  }
}

// Shared by the two tests that send a second signal: one during start-up, one in the middle of a
// report.
const std::string kAtOnce =
    "turtles-lab: stopped at once by a second signal; the outputs hold whole rows.\n";

// The configuration is a FIFO, which holds the run at a known point of its start-up for as long as
// the test likes. An s.csv from an earlier run is there to show that a stop at this stage does not
// even truncate an existing output.
TEST(RunOutputsTest, AStopDuringStartUpLeavesNoOutputAndASecondOneStopsAtOnce) {
  for (const int signals : {1, 2}) {
    SCOPED_TRACE(signals);
    TempDir logs, dir;
    ASSERT_EQ(::mkfifo((dir.path() / "input.json").c_str(), 0600), 0);
    std::ofstream(dir.path() / "s.csv") << "an earlier run\n";
    LabProcess lab(dir.path(), logs.path(), longRun("7"));
    // Once the run has opened its configuration, it waits for the text to come.
    int config = -1;
    ASSERT_TRUE(eventually([&] {
      // A non-blocking open for writing fails as long as no process has the FIFO open for reading.
      // Its success is thus the sign that the run has reached its configuration.
      config = ::open((dir.path() / "input.json").c_str(), O_WRONLY | O_NONBLOCK);
      return config >= 0;
    }));
    interrupt(lab, signals);
    const std::string text = shippedConfiguration();
    // After one signal the run still needs its configuration to get as far as the orderly stop, so
    // the text is supplied. After two it must end without it.
    if (signals == 1) {
      EXPECT_EQ(::write(config, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    ::close(config);
    const ProcessResult result = lab.wait();
    EXPECT_EQ(result.exit_status, 130);
    EXPECT_EQ(result.err, signals == 1 ? "turtles-lab: stopped by SIGINT before generation 0; no "
                                         "output was written.\n"
                                       : kAtOnce);
    // best.jsonl and reports.txt were asked for too, and neither may appear.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"input.json", "s.csv"}));
    EXPECT_EQ(fileText(dir.path() / "s.csv"), "an earlier run\n");
  }
}

TEST(RunOutputsTest, AStopWhileAnOutputWaitsForItsReaderEndsTheRunBeforeItsFirstGeneration) {
  // The statistics go to a FIFO that no one opens: the run would wait for its reader for ever.
  TempDir logs, dir;
  ASSERT_EQ(::mkfifo((dir.path() / "input.json").c_str(), 0600), 0);
  // No process opens this FIFO for reading, so the run cannot get past opening it for writing.
  // Only the signal can end that wait.
  ASSERT_EQ(::mkfifo((dir.path() / "stats.fifo").c_str(), 0600), 0);
  LabProcess lab(dir.path(), logs.path(),
                 {"run", "--generations", "100000000", "--seed", "7", "--stats", "stats.fifo",
                  "--best", "best.jsonl"});
  // The configuration is read once the stops are taken: the stop comes after, at any moment up
  // to the wait and in it.
  int config = -1;
  ASSERT_TRUE(eventually([&] {
    // Same handshake as in the start-up test: the open succeeds once the run has the configuration
    // open, and the run then waits for its text.
    config = ::open((dir.path() / "input.json").c_str(), O_WRONLY | O_NONBLOCK);
    return config >= 0;
  }));
  const std::string text = shippedConfiguration();
  EXPECT_EQ(::write(config, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(config);
  // Sent after the configuration has been handed over, so the signal may arrive before the wait on
  // the statistics or during it. The outcome has to be the same.
  interrupt(lab, 1);
  const ProcessResult result = lab.wait();
  EXPECT_EQ(result.exit_status, 130) << result.err;
  EXPECT_EQ(result.err,
            "turtles-lab: stopped by SIGINT before generation 0; no output was written.\n");
  // best.jsonl is missing from the list: the output that could be opened at once must not be left
  // behind as an empty file.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"input.json", "stats.fifo"}));
}

TEST(RunOutputsTest, ASecondSigintStopsAtOnceWhenTheRowsBeingWrittenAreWhole) {
  // The reports go into a FIFO that is not read until both signals have come, so the run waits
  // in the middle of writing a report.
  TempDir logs, dir;
  std::ofstream(dir.path() / "input.json") << shippedConfiguration();
  const fs::path fifo = dir.path() / "reports.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A non-blocking open for reading succeeds without a writer. With this end held open, the run
  // can open the FIFO for writing and go on until the pipe is full.
  const int reports = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reports, 0);
  LabProcess lab(dir.path(), logs.path(),
                 {"run", "--generations", "100000000", "--seed", "7", "--stats", "s.csv",
                  "--reports", "reports.fifo"});
  // The kernel says where a process sleeps: in a pipe's write, once the FIFO is full.
  const fs::path wchan = "/proc/" + std::to_string(lab.pid()) + "/wchan";
  // Also ends when the run is gone, so that an early failure is not waited on for the full time
  // limit.
  const bool seen = eventually(
      [&] { return fileText(wchan).find("pipe_write") != std::string::npos || !lab.running(); });
  // The name of the kernel function may be unavailable on some systems. The moment of the signals
  // cannot be arranged then, so the test is skipped and not failed.
  if (!seen || fileText(wchan).find("pipe_write") == std::string::npos) {
    ::close(reports);
    GTEST_SKIP() << "the kernel does not say where a process waits: " << fileText(wchan);
  }
  // Both signals arrive while the run is blocked inside a write, with a report partly in the pipe.
  interrupt(lab, 2);
  ::fcntl(reports, F_SETFL, ::fcntl(reports, F_GETFL) & ~O_NONBLOCK);
  // The descriptor has just been put back into blocking mode. Otherwise a read from a pipe empty
  // for a moment would return -1 and end the loop below before the run had written the rest of its
  // report.
  std::string text;
  char buffer[65536];
  // read() gives 0 once the run has closed its end, so the loop gathers the rest of the report as
  // well as what was already in the pipe.
  for (ssize_t got; (got = ::read(reports, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(reports);
  const ProcessResult result = lab.wait();
  EXPECT_EQ(result.exit_status, 130);
  EXPECT_EQ(result.err, kAtOnce);
  // The report that was being written came out whole, and the run ended with its generation.
  EXPECT_TRUE(text.ends_with("\x1b[49m\x1b[2J\x1b[2;2f\n"));
  // Counts the reports by their heading, each search starting one character past the last match.
  std::size_t written = 0;
  for (std::size_t at = text.find("Generation number: "); at != std::string::npos;
       at = text.find("Generation number: ", at + 1)) {
    ++written;
  }
  // With at least two reports the last one is not generation 0, so the comparison below tells
  // something about the cadence.
  ASSERT_GT(written, 1U);
  const std::vector<std::string> rows = linesOf(fileText(dir.path() / "s.csv"));
  expectWholeRows(fileText(dir.path() / "s.csv"), "s.csv");
  ASSERT_GT(rows.size(), 1U);
  // Reports come every 500 generations from 0 on, so the last of 3 reports is that of generation
  // 1000. The statistics must end with that same generation: its row was written, and none came
  // after it.
  EXPECT_EQ(splitOn(rows.back(), ',')[0], std::to_string(500 * (written - 1)));
}

// SIGKILL cannot be caught, so no clean-up runs, and whole rows depend entirely on how the run
// hands them to the system as it goes.
TEST(RunOutputsTest, SigkillAtAnyMomentLeavesWholeRows) {
  TempDir logs, dir;
  std::ofstream(dir.path() / "input.json") << shippedConfiguration();
  // The thresholds reach from the header alone to thousands of rows, to catch the run at different
  // stages. The directory is shared, so each later run starts on the files a killed one left.
  for (const std::size_t lines : {1, 2, 40, 700, 3000}) {
    SCOPED_TRACE(lines);
    {
      LabProcess lab(dir.path(), logs.path(), longRun("11"));
      ASSERT_TRUE(eventually([&] { return lineCount(dir.path() / "s.csv") >= lines; }));
      lab.signal(SIGKILL);
      // The process must have died of the signal, not ended by itself before it came.
      EXPECT_EQ(lab.wait().signal, SIGKILL);
    }
    expectWholeRows(fileText(dir.path() / "s.csv"), "s.csv");
    expectWholeRecords(fileText(dir.path() / "best.jsonl"), "best.jsonl");
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"best.jsonl", "input.json", "reports.txt", "s.csv"}));
  }
}

// While a long run holds its files, short runs try to take one of them each: the statistics
// directly and through a link, the checkpoint, and the manifest. Each must be refused, and the
// first run must end as if nothing had happened.
TEST(RunOutputsTest, ASecondRunOnTheSameFileIsRefusedWhileTheFirstGoesOn) {
  TempDir logs, dir;
  std::ofstream(dir.path() / "input.json") << shippedConfiguration();
  std::vector<std::string> args = longRun("5");
  args.insert(args.end(), {"--checkpoint", "run.ckpt", "--manifest", "m.json"});
  LabProcess first(dir.path(), logs.path(), args);
  // The rows show that the first run is under way, and m.json that its manifest has been written,
  // so the manifest case finds an existing file.
  ASSERT_TRUE(eventually(
      [&] { return lineCount(dir.path() / "s.csv") > 10 && fs::exists(dir.path() / "m.json"); }));
  fs::create_symlink("s.csv", dir.path() / "link.csv");
  for (const auto& [option, name] :
       std::vector<std::pair<std::string, std::string>>{{"--stats", "s.csv"},
                                                        {"--stats", "link.csv"},
                                                        {"--checkpoint", "run.ckpt"},
                                                        {"--manifest", "m.json"}}) {
    std::vector<std::string> second_args{"run", "--generations", "3", option, name};
    // The checkpoint and manifest cases get statistics of their own; otherwise the refusal could
    // come from another file than the one being tested.
    if (option != "--stats") second_args.insert(second_args.end(), {"--stats", "other.csv"});
    const ProcessResult second = runLabIn(dir.path(), second_args);
    EXPECT_EQ(second.exit_status, 1) << name;
    // The message names the path as it was given: for the link it says link.csv, not s.csv.
    EXPECT_EQ(lastLine(second.err), "Error: unhandled exception: cannot open: " + name +
                                        " (another turtles-lab is writing it) [IOError]");
  }
  first.signal(SIGTERM);
  const ProcessResult result = first.wait();
  EXPECT_EQ(result.exit_status, 143) << result.err;
  const std::string stats = fileText(dir.path() / "s.csv");
  expectWholeRows(stats, "s.csv");
  // The first run's rows are its own: generations 0, 1, 2, … in order.
  const std::vector<std::string> lines = linesOf(stats);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    ASSERT_EQ(splitOn(lines[k], ',')[0], std::to_string(k - 1));
  }
  EXPECT_TRUE(fileText(dir.path() / "run.ckpt").starts_with("turtles-lab checkpoint\n"));
}

TEST(RunOutputsTest, ASecondResumeOfACheckpointIsRefusedWhileTheFirstGoesOn) {
  // Outputs that are no regular file take no lock: the checkpoint's own keeps the resumes apart.
  TempDir logs, dir;
  std::ofstream(dir.path() / "input.json") << shippedConfiguration();
  {
    // A first run is started just to leave a checkpoint with many generations still to do, so that
    // the resume below goes on until it is stopped.
    LabProcess run(dir.path(), logs.path(),
                   {"run", "--generations", "100000000", "--seed", "5", "--stats", "/dev/null",
                    "--checkpoint", "run.ckpt"});
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "run.ckpt"); }));
    run.signal(SIGTERM);
    ASSERT_EQ(run.wait().exit_status, 143);
  }
  // The inode number is noted before the resume. A checkpoint is replaced by a new file, so a
  // different number at the same path means that the resume has written its own.
  struct stat before {};
  ASSERT_EQ(::stat((dir.path() / "run.ckpt").c_str(), &before), 0);
  LabProcess first(dir.path(), logs.path(), {"resume", "run.ckpt"});
  // Once its first checkpoint has replaced the stopped run's, the resume holds it.
  ASSERT_TRUE(eventually([&] {
    struct stat now {};
    return ::stat((dir.path() / "run.ckpt").c_str(), &now) == 0 && now.st_ino != before.st_ino;
  }));
  const ProcessResult second = runLabIn(dir.path(), {"resume", "run.ckpt"});
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(lastLine(second.err),
            "Error: unhandled exception: cannot open: run.ckpt (another turtles-lab is writing it) "
            "[IOError]");
  // The refused resume must not have disturbed the first, which still stops in the orderly way.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait().exit_status, 143);
}

// The turtles program, run with the same seed and population, serves as the reference: the lab has
// to report the same extinction in the same words, and keep the rows up to and including the
// generation that died out.
TEST(RunOutputsTest, AnExtinctPopulationKeepsItsRowsAndExitsWithThree) {
  // Population 5: seeds 1, 2 and 3 die out in generations 107, 42 and 154.
  struct Case {
    const char* seed;
    // The number of the generation in which the population dies out, counted from 0.
    std::size_t last;
  };
  for (const Case& c : std::vector<Case>{{"1", 107}, {"2", 42}, {"3", 154}}) {
    SCOPED_TRACE(c.seed);
    ProcessOptions options;
    options.args = {c.seed};
    options.input_json = withPopulation(5);
    options.stdin_text = "\n";
    const ProcessResult turtles = runTurtles(options);
    const std::string message =
        "Error: unhandled exception: no turtle survived selection in "
        "generation " +
        std::to_string(c.last) + ". [Defect]";
    // Checks the reference first. If the shipped configuration changes these generations, the test
    // stops here and not in the lab's files.
    ASSERT_EQ(lastLine(turtles.err), message);

    TempDir dir;
    const ProcessResult lab =
        runLabIn(dir.path(),
                 {"run", "--generations", "1000", "--seed", c.seed, "--stats", "s.csv", "--best",
                  "best.jsonl", "--reports", "reports.txt"},
                 withPopulation(5));
    EXPECT_EQ(lab.exit_status, 3);
    // The whole of standard error is compared, so the lab may add no line of its own to the error.
    EXPECT_EQ(lab.err, turtles.err);
    const std::vector<std::string> rows = linesOf(fileText(dir.path() / "s.csv"));
    // For seed 2 that is 42 + 2 = 44 lines.
    ASSERT_EQ(rows.size(), c.last + 2);  // the header, and generations 0 to the last
    expectWholeRows(fileText(dir.path() / "s.csv"), "s.csv");
    EXPECT_EQ(splitOn(rows.back(), ',')[0], std::to_string(c.last));
    const std::vector<std::string> best = linesOf(fileText(dir.path() / "best.jsonl"));
    // One record per generation without a header: 43 for seed 2.
    ASSERT_EQ(best.size(), c.last + 1);
    EXPECT_EQ(nlohmann::json::parse(best.back())["generation"], c.last);
    EXPECT_NE(fileText(dir.path() / "reports.txt").find("Generation number: 0\n"),
              std::string::npos);
  }
}

// Runs the same extinction twice, once with generation 5 as the last one asked for and once with
// the end far away. The files must be equal, so the closing records depend on where the run died
// and not on how many generations were requested.
TEST(RunOutputsTest, TheRecordOfAnExtinctRunEndsWhereItDiedWhateverTheCadence) {
  // Seed 67 dies out in generation 5: off every cadence below, and the last generation only when
  // the run asks for 6.
  const std::string config = R"({"size": 7, "treasure_count": 6, "lifetime": 3, "population": 3,)"
                             R"( "instruction_set": "anybit", "bits": 4})";
  // Returns the files in a fixed order: statistics, best, population, phylogeny, lineage. The
  // checks below pick the first three by index. CPU times are removed so that two runs can be
  // compared as text.
  const auto recorded = [&config](const std::string& generations, const std::string& best_at) {
    TempDir dir;
    const ProcessResult result =
        runLabIn(dir.path(), {"run",    "--generations", generations,  "--seed",
                              "67",     "--every",       "10",         "--stats",
                              "s.csv",  "--best",        "best.jsonl", "--best-at",
                              best_at,  "--population",  "pop.jsonl",  "--population-every",
                              "4",      "--phylogeny",   "p.csv",      "--lineage",
                              "l.jsonl"},
                 config);
    EXPECT_EQ(result.exit_status, 3) << result.err;
    std::vector<std::string> files{withoutCpuSeconds(fileText(dir.path() / "s.csv"))};
    for (const char* name : {"best.jsonl", "pop.jsonl", "p.csv", "l.jsonl"}) {
      files.push_back(fileText(dir.path() / name));
    }
    return files;
  };
  for (const char* best_at : {"every", "end"}) {
    SCOPED_TRACE(best_at);
    // Six generations are numbered 0 to 5, so generation 5 is the last one here even without the
    // extinction.
    const std::vector<std::string> ended_on_the_last = recorded("6", best_at);
    EXPECT_EQ(recorded("1823", best_at), ended_on_the_last);
    std::vector<std::string> generations;
    for (const std::string& row : linesOf(ended_on_the_last[0])) {
      generations.push_back(splitOn(row, ',')[0]);
    }
    // With --every 10 only generation 0 falls on the cadence; the row for 5 is there because the
    // run died in it. "generation" is the header's first column.
    EXPECT_EQ(generations, (std::vector<std::string>{"generation", "0", "5"}));
    // A set, so that several lines of one generation count once.
    std::set<std::int64_t> snapshots;
    for (const std::string& line : linesOf(ended_on_the_last[2])) {
      const auto record = nlohmann::json::parse(line);
      // Lines without a generation are passed over, since reading the key from them would fail.
      if (record.contains("generation")) snapshots.insert(record["generation"].get<std::int64_t>());
    }
    // --population-every 4 gives 0 and 4; 5 is added by the extinction.
    EXPECT_EQ(snapshots, (std::set<std::int64_t>{0, 4, 5}));
    const std::vector<std::string> best = linesOf(ended_on_the_last[1]);
    ASSERT_FALSE(best.empty());
    EXPECT_EQ(nlohmann::json::parse(best.back())["generation"], 5);
  }
}

TEST(RunOutputsTest, AFullDiskKeepsWholeRowsOfTheSameGenerationsAndNamesTheFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "disk");
  // Lies outside the small disk, because copies made on a full disk would fail and would vanish
  // with it.
  fs::create_directory(dir.path() / "kept");
  std::ofstream(dir.path() / "disk.input.json") << shippedConfiguration();
  // A disk of 64 KiB in a mount namespace of the test's own; what the run left is copied out
  // before the namespace, and the disk with it, goes.
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs disk 2>/dev/null || exit 97\n"
      "cp disk.input.json disk/input.json && cd disk || exit 98\n"
      "'" +
      labBinary() +
      "' run --generations 100000 --seed 3 --stats s.csv --best best.jsonl\n"
      "status=$?\n"
      "cp s.csv best.jsonl ../kept/ && ls > ../kept/names\n"
      "exit $status\n";
  // The script exits with 97 when the mount fails and 98 when the set-up does, so neither passes
  // for a result of the lab. It keeps the lab's status before copying, since cp and ls would
  // overwrite it.
  ProcessOptions options;
  options.program = "/usr/bin/unshare";
  // Private propagation keeps the mount from showing outside the new namespace.
  options.args = {"--mount", "--propagation", "private", "sh", "-c", script};
  const ProcessResult result = runTurtlesIn(dir.path(), options);
  // unshare ends with 1 when it is not permitted, the same status as the lab's write error; its
  // name in standard error tells the two apart.
  const bool no_namespace =
      result.exit_status == 1 && result.err.find("unshare") != std::string::npos;
  // 97 is the failed mount, 127 the usual status for a command that was not found.
  if (result.exit_status == 97 || result.exit_status == 127 || no_namespace) {
    GTEST_SKIP() << "cannot mount a small disk here: " << result.err;
  }
  EXPECT_EQ(result.exit_status, 1) << result.err;
  // Either output may be the one that meets the full disk, so both names are accepted.
  EXPECT_TRUE(std::regex_search(
      lastLine(result.err),
      std::regex("^Error: unhandled exception: cannot write: (s\\.csv|best\\.jsonl) \\(errno: 28 "
                 "`No space left on device`\\) \\[IOError\\]$")))
      << result.err;
  const std::string stats = fileText(dir.path() / "kept/s.csv");
  const std::string best = fileText(dir.path() / "kept/best.jsonl");
  expectWholeRows(stats, "s.csv");
  expectWholeRecords(best, "best.jsonl");
  // More than one row, so the disk filled up during the run and not at its start.
  ASSERT_GT(linesOf(stats).size(), 2U);
  // The CSV's header accounts for the one extra line. A generation that fitted into one file but
  // not the other must not stay in the first alone.
  EXPECT_EQ(linesOf(stats).size(), linesOf(best).size() + 1);  // the same generations in both
  // The listing was taken on the small disk itself, so it also shows that no temporary file was
  // left there.
  EXPECT_EQ(fileText(dir.path() / "kept/names"), "best.jsonl\ninput.json\ns.csv\n");
}

}  // namespace
}  // namespace turtles::testing
