// What the real turtles-lab says to a user who got something wrong, word for word.
#include "commands/command_line.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "lab_process.hpp"

namespace turtles::testing {
namespace {

constexpr const char* kConfig =
    R"({"size": 12, "treasure_count": 6, "lifetime": 60, "population": 60,)"
    R"( "instruction_set": "anybit", "bits": 8})";
// A syntax error that the reader notices at line 2, column 0.
constexpr const char* kBadJson = "{\"size\": 12\n";
constexpr const char* kMoreHelp = "Run with --help for more information.\n";
// A configuration with keys that no configuration has, one of them twice.
constexpr const char* kExtraKeys =
    R"({"size": 12, "treasure_count": 6, "lifetime": 60, "population": 60, "mutation_rate": 0.5,)"
    R"( "instruction_set": "anybit", "bits": 8, "Sise": 3, "mutation_rate": 1})";
constexpr const char* kExtraKeyNote =
    "turtles-lab: extra.json has the key \"mutation_rate\", which a configuration does not have "
    "(the nearest is \"population\")";

TEST(CommandLineTest, EveryMistakeIsNamedInItsOwnWords) {
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    // The whole of standard error; for a failure, its lines with the site line left out.
    std::string err;
  };
  const std::vector<Case> kCases{
      {{"run", "--generation", "100"},
       109,
       std::string("run has no option --generation; did you mean --generations?\n") + kMoreHelp},
      {{"run", "--generations", "5", "--sede=4"},
       109,
       std::string("run has no option --sede; did you mean --seed?\n") + kMoreHelp},
      {{"trace", "--colour", "never"},
       109,
       std::string("trace has no option --colour; did you mean --color?\n") + kMoreHelp},
      {{"disasm", "--bit", "8"},
       109,
       std::string("disasm has no option --bit; did you mean --bits?\n") + kMoreHelp},
      {{"run", "--generations", "5", "--quiet"},
       109,
       std::string("run has no option --quiet\n") + kMoreHelp},
      {{"rn"},
       109,
       std::string("turtles-lab has no subcommand rn; did you mean run? Its subcommands are run, "
                   "resume, replay, trace, disasm, landscape, outputs and view.\n") +
           kMoreHelp},
      {{"plot", "stats.csv"},
       109,
       std::string("turtles-lab has no subcommand plot; its subcommands are run, resume, "
                   "replay, trace, disasm, landscape, outputs and view.\n") +
           kMoreHelp},
      {{"disasm", "--genome", "b4", "3f", "zz", "--bits", "8"},
       1,
       "Error: unhandled exception: word 2 of the genome, \"zz\", is not a hexadecimal word of 8 "
       "bits (0 … ff) [ValueError]\n"},
      {{"run", "--generations", "3", "--config", "bad.json", "--stats", "stats.csv"},
       1,
       "In the configuration bad.json:\n"
       "Error: unhandled exception: input(2, 0) Error: } expected [JsonParsingError]\n"},
      {{"trace", "--genome", "0", "--seed", "1", "--config", "missing.json"},
       1,
       "In the configuration missing.json:\n"
       "Error: unhandled exception: cannot open: missing.json [IOError]\n"},
      {{"run", "--generations", "3"},
       0,
       "turtles-lab run: no --stats, --best, --reports, --phylogeny, --lineage or --population: "
       "nothing of this run is recorded\n"},
      {{"run", "--generations", "3", "--lineage", "lineage.jsonl"}, 0, ""},
      // Every integer option is read as --generations reads its value, and a duration's range
      // is said in a few words.
      {{"run", "--generations", "3", "--threads", "abc"},
       105,
       std::string("--threads: abc is not an integer\n") + kMoreHelp},
      {{"run", "--generations", "3", "--threads", "0x10"},
       105,
       std::string("--threads: 0x10 is not an integer\n") + kMoreHelp},
      {{"run", "--generations", "3", "--threads", " 2"},
       105,
       std::string("--threads:  2 is not an integer\n") + kMoreHelp},
      {{"run", "--generations", "3", "--threads", "99999999999999999999"},
       105,
       std::string("--threads: Value 99999999999999999999 not in range 1 to 4096\n") + kMoreHelp},
      {{"run", "--generations", "3", "--threads", "+1", "--lineage", "lineage.jsonl"}, 0, ""},
      {{"run", "--generations", "3", "--checkpoint", "c", "--checkpoint-seconds", "1e400"},
       105,
       std::string("--checkpoint-seconds: Value 1e400 not in range: seconds above 0, at most "
                   "1e+09\n") +
           kMoreHelp},
      {{"run", "--generations", "3", "--checkpoint", "c", "--checkpoint-seconds", "nan"},
       105,
       std::string("--checkpoint-seconds: nan is not a number\n") + kMoreHelp},
      // A key that no configuration has, which turtles ignores, is named with the nearest one
      // that a configuration has, once however often it occurs; --strict refuses it.
      {{"run", "--generations", "3", "--config", "extra.json", "--lineage", "lineage.jsonl"},
       0,
       std::string(kExtraKeyNote) + "; it is ignored (--strict refuses it)\n" +
           "turtles-lab: extra.json has the key \"Sise\", which a configuration does not have "
           "(the nearest is \"size\"); it is ignored (--strict refuses it)\n"},
      {{"run", "--generations", "3", "--config", "extra.json", "--lineage", "l.jsonl", "--strict"},
       1,
       std::string("In the configuration extra.json:\nError: unhandled exception: ") +
           (kExtraKeyNote + std::strlen("turtles-lab: ")) + " [ValueError]\n"},
      {{"trace", "--genome", "0", "--seed", "1", "--config", "extra.json", "--strict"},
       1,
       std::string("In the configuration extra.json:\nError: unhandled exception: ") +
           (kExtraKeyNote + std::strlen("turtles-lab: ")) + " [ValueError]\n"},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    std::ofstream(dir.path() / "input.json") << kConfig;
    std::ofstream(dir.path() / "bad.json") << kBadJson;
    std::ofstream(dir.path() / "extra.json") << kExtraKeys;
    const ProcessResult result = runLabIn(dir.path(), c.args);
    const std::string& what = c.args.front() + " " + c.args.back();
    EXPECT_EQ(result.exit_status, c.exit_status) << what << "\n" << result.err;
    std::string err = result.err;
    if (c.exit_status == 1) {
      // The site line names a source line of the program, which moves as the code does.
      std::vector<std::string> lines = linesOf(result.err);
      ASSERT_GE(lines.size(), 2U) << what;
      lines.erase(lines.end() - 2);
      err.clear();
      for (const std::string& line : lines) err += line + "\n";
    }
    EXPECT_EQ(err, c.err) << what;
  }
}

TEST(CommandLineTest, AConfigurationsSyntaxErrorKeepsTheMessageOfTurtles) {
  TempDir dir;
  ProcessOptions options;
  options.input_json = kBadJson;
  options.stdin_text = "\n";
  const ProcessResult turtles = runTurtlesIn(dir.path(), options);
  const ProcessResult lab = runLabIn(dir.path(), {"run", "--generations", "3"});
  EXPECT_EQ(lab.exit_status, 1);
  EXPECT_EQ(linesOf(lab.err).front(), "In the configuration input.json:");
  EXPECT_EQ(lab.err, "In the configuration input.json:\n" + turtles.err)
      << "the report after the line is the report of turtles, site line included";
}

// A command whose reader stops early, as `head` does, ends as a filter: killed by SIGPIPE, which
// its shell shows as 141, and nothing on standard error. Enough output that it cannot all sit in
// the pipe before the reader has gone.
TEST(CommandLineTest, AReaderThatStopsEndsTheCommandQuietly) {
  TempDir dir;
  std::ofstream(dir.path() / "input.json") << kConfig;
  const std::string lab = labBinary();
  struct Case {
    const char* what;
    std::string command;
  };
  std::string words;
  for (int k = 0; k < 8192; ++k) words += " 0";
  // A map of 400 x 400 cells, more than a pipe holds, written after the trace's few rows.
  std::ofstream(dir.path() / "wide.json")
      << R"({"size": 400, "treasure_count": 6, "lifetime": 60, "population": 60,)"
      << R"( "instruction_set": "anybit", "bits": 8})";
  const Case kCases[] = {
      {"statistics", "'" + lab + "' run --generations 3000 --seed 1 --stats -"},
      {"a listing of 8192 words", "'" + lab + "' disasm --bits 16 --genome" + words},
      {"a trace and its map", "'" + lab + "' trace --seed 1 --config wide.json --genome" +
                                  words.substr(0, std::size_t{2} * 32)},
  };
  for (const Case& c : kCases) {
    ProcessOptions options;
    options.program = "/bin/bash";
    options.args = {"-c", c.command + " | head -n 1 >/dev/null; echo \"${PIPESTATUS[0]}\""};
    const ProcessResult result = runTurtlesIn(dir.path(), options);
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_EQ(result.out, "141\n") << c.what;
  }
}

// More threads than the process's CPU affinity allows are not asked of oneTBB, which would say
// so in its own words: the run takes as many threads as it may run on and says so once, in ours.
// The medium configuration gives the threads work enough to start.
TEST(CommandLineTest, MoreThreadsThanTheAffinityAllowsAreNotAskedFor) {
  if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
  TempDir dir;
  ProcessOptions options;
  options.program = "/bin/bash";
  options.args = {"-c", "taskset -c 0 '" + labBinary() + "' run --generations 4 --config '" +
                            TURTLES_SOURCE_DIR + "/configs/medium.json' --stats s.csv --threads 3"};
  const ProcessResult result = runTurtlesIn(dir.path(), options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err,
            "turtles-lab: --threads 3 is more than the process may run on (1 processor); the run "
            "takes 1 thread\n");
}

}  // namespace
}  // namespace turtles::testing
