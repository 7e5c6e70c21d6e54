// The trace and disasm commands of the real turtles-lab binary, on the best turtles of real runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "lab_process.hpp"

namespace turtles::lab {
namespace {

using turtles::testing::fileText;
using turtles::testing::linesOf;
using turtles::testing::ProcessOptions;
using turtles::testing::ProcessResult;
using turtles::testing::runLabIn;
using turtles::testing::TempDir;

// Size 12 and bits 6 fix numbers that the tests below rely on: the map has 12 rows of 12
// characters, and a genome has 8 words of two hex digits. Changing either breaks those
// expectations.
constexpr const char* kConfig =
    R"({"size": 12, "treasure_count": 6, "lifetime": 60, "population": 60,)"
    R"( "instruction_set": "anybit", "bits": 6})";

// Runs the binary inside dir, so a bare name such as best.jsonl in args means the file there. The
// arguments come by value: a test can pass a list it still needs, as the loop test does with
// genome.
ProcessResult lab(const TempDir& dir, std::vector<std::string> args) {
  return runLabIn(dir.path(), std::move(args));
}

// A directory with input.json and the best turtles of 40 generations of seed 7.
class TraceCommandTest : public ::testing::Test {
 protected:
  // Runs again before each TEST_F, so a test may add files to dir_ without disturbing the others.
  // A failed ASSERT here makes gtest skip the test body, which would otherwise index records_ that
  // are not there.
  void SetUp() override {
    // The unnamed stream is closed at the end of this statement, so the configuration is on disk
    // before the binary starts.
    std::ofstream(dir_.path() / "input.json") << kConfig;
    const ProcessResult run =
        lab(dir_, {"run", "--generations", "40", "--seed", "7", "--best", "best.jsonl"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    records_ = linesOf(fileText(dir_.path() / "best.jsonl"));
    // One record per generation: line n of best.jsonl holds generation n − 1. The line numbers
    // written into the tests, up to 40, depend on this count.
    ASSERT_EQ(records_.size(), 40U);
  }

  // Counts lines from 1, as --line does, so record(40) parses records_[39]. There is no bounds
  // check: line must be 1 to 40, since 0 would wrap round to a huge index.
  nlohmann::json record(std::size_t line) const {
    return nlohmann::json::parse(records_[line - 1]);
  }

  TempDir dir_;
  std::vector<std::string> records_;
};

TEST_F(TraceCommandTest, TraceEndsWithTheRecordedStepsAndScore) {
  // Covers both ends of the file, their neighbours and two lines between, so that an offset of one
  // between --line and the record would show.
  for (std::size_t line : {1, 2, 10, 25, 39, 40}) {
    const nlohmann::json best = record(line);
    const ProcessResult trace =
        lab(dir_, {"trace", "--best", "best.jsonl", "--line", std::to_string(line), "--no-map"});
    ASSERT_EQ(trace.exit_status, 0) << trace.err;
    EXPECT_EQ(trace.err, "");
    const std::vector<std::string> lines = linesOf(trace.out);
    // Fatal, because the checks below index from both ends of lines.
    ASSERT_GE(lines.size(), 5U);
    // With --no-map nothing follows the score, so steps and score are the last two lines. The
    // expected numbers come from the record that the run wrote, which makes the replay agree with
    // the original simulation.
    EXPECT_EQ(lines[lines.size() - 2], "steps " + std::to_string(best["steps"].get<int>()))
        << "line " << line;
    EXPECT_EQ(lines.back(), "score " + std::to_string(best["score"].get<int>())) << "line " << line;
    EXPECT_EQ(lines[0].rfind("seed 7, generation " + std::to_string(line - 1) + ";", 0), 0U)
        << lines[0];
  }
  // Without --line the last record; the walk follows the score, one line per row of the map.
  const ProcessResult last = lab(dir_, {"trace", "--best", "best.jsonl"});
  ASSERT_EQ(last.exit_status, 0) << last.err;
  // The leading newline makes "steps" start a line, and the two at the end require a blank line
  // after the score. They also keep a score of 12 from matching 123.
  const std::string ending = "\nsteps " + std::to_string(record(40)["steps"].get<int>()) +
                             "\nscore " + std::to_string(record(40)["score"].get<int>()) + "\n\n";
  const std::size_t at = last.out.find(ending);
  ASSERT_NE(at, std::string::npos) << last.out;
  const std::vector<std::string> map = linesOf(last.out.substr(at + ending.size()));
  // 12 rows of the map and the legend below them, which is why map[12] is the legend.
  ASSERT_EQ(map.size(), 13U);
  EXPECT_EQ(map[0].size(), 12U);
  EXPECT_EQ(map[12].rfind("S start, E end", 0), 0U);
  EXPECT_EQ(last.out.find('\x1b'), std::string::npos) << "no colour off a terminal";
}

// Traces one turtle twice, from its genome and seed and from its record, and compares the outputs
// from the first newline on. The genome form takes its configuration from the input.json that
// SetUp wrote.
TEST_F(TraceCommandTest, TraceOfTheRecordedGenomeAndSeedIsTheSame) {
  const nlohmann::json best = record(40);
  // The seed as turtles takes it: +0_7 is 7.
  std::vector<std::string> args = {"trace", "--seed", "+0_7", "--genome"};
  // The words must come directly after --genome, so that option ends the initial list and they are
  // appended to it.
  for (const auto& word : best["genome"]) args.push_back(word.get<std::string>());
  const ProcessResult by_genome = lab(dir_, args);
  const ProcessResult by_record = lab(dir_, {"trace", "--best", "best.jsonl"});
  ASSERT_EQ(by_genome.exit_status, 0) << by_genome.err;
  // Only the first line differs: the record names its generation.
  EXPECT_EQ(by_genome.out.substr(by_genome.out.find('\n')),
            by_record.out.substr(by_record.out.find('\n')));
}

// A start position, one shown step and one line for the repeats are expected instead of ten equal
// rows. Steps count from 0, so with lifetime 10 the jump is shown at step 0, steps 1 to 9 repeat
// it, and the total is 10.
TEST(TraceLoopTest, AJumpToItselfShowsOnceWithTheStepsThatRepeatIt) {
  TempDir dir;
  std::ofstream(dir.path() / "input.json")
      << R"({"size": 6, "treasure_count": 2, "lifetime": 10, "population": 5,)"
         R"( "instruction_set": "anybit", "bits": 4})";
  // Word 0 is Jump 0 at four bits: opcode 2 over a one-bit operand.
  const std::vector<std::string> genome = {"trace", "--genome", "4", "0", "--seed", "1"};
  std::vector<std::string> plain = genome;
  plain.push_back("--no-map");
  const ProcessResult trace = lab(dir, plain);
  ASSERT_EQ(trace.exit_status, 0) << trace.err;
  const std::vector<std::string> lines = linesOf(trace.out);
  // Two heading lines, the start, the single step, the repeat line, then steps and score.
  ASSERT_EQ(lines.size(), 7U) << trace.out;
  EXPECT_EQ(lines[2], "      start at (3, 3)");
  EXPECT_EQ(lines[3], "   0   0     4  Jump 0        (3, 3)");
  EXPECT_EQ(lines[4], "      steps 1 to 9 repeat it: Jump 0 jumps to itself");
  EXPECT_EQ(lines[5], "steps 10");

  // Same arguments as the last call below except for --color, so the escape byte can come from
  // that option alone. The output is captured rather than shown on a terminal, hence no colour by
  // default.
  std::vector<std::string> coloured = genome;
  coloured.insert(coloured.end(), {"--color", "always"});
  const ProcessResult in_colour = lab(dir, coloured);
  ASSERT_EQ(in_colour.exit_status, 0) << in_colour.err;
  EXPECT_NE(in_colour.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(lab(dir, genome).out.find('\x1b'), std::string::npos) << "no colour off a terminal";
}

// A Jump to itself is shown once, so its repeats are not stepped through either: a lifetime that
// no run could step through ends at once, with the steps and score of the whole lifetime.
TEST(TraceLoopTest, AJumpToItselfEndsTheLongestLifetimeAtOnce) {
  // genome holds the words for the command line, rows the step lines expected before the repeat
  // line. The checks below assume that the genome runs straight from word 0 to the jump that
  // closes it, one row per word shown.
  struct Case {
    std::vector<std::string> genome;
    std::vector<std::string> rows;
  };
  // At four bits word 4 is Jump 0 and word 5 is Jump 1; word 6 steps down.
  const Case kCases[] = {
      {{"4", "0"}, {"                  0   0     4  Jump 0        (3, 3)"}},
      {{"6", "5"},
       {"                  0   0     6  Step down     (3, 4)    moved",
        "                  1   1     5  Jump 1        (3, 4)"}},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    // Fills the options by hand because this test needs a time limit, which the lab helper does
    // not take.
    ProcessOptions options;
    options.program = turtles::testing::labBinary();
    options.input_json =
        R"({"size": 6, "treasure_count": 0, "lifetime": 9223372036854775807, "population": 5,)"
        R"( "instruction_set": "anybit", "bits": 4})";
    options.args = {"trace", "--seed", "1", "--no-map", "--genome"};
    options.args.insert(options.args.end(), c.genome.begin(), c.genome.end());
    options.timeout_seconds = 20;  // generous: the trace takes milliseconds, or for ever
    const ProcessResult trace = turtles::testing::runTurtlesIn(dir.path(), options);
    // Checked before the exit status, so that a trace stopped from outside is reported as one that
    // did not end rather than as a wrong status.
    ASSERT_EQ(trace.signal, 0) << "the trace did not end";
    ASSERT_EQ(trace.exit_status, 0) << trace.err;
    const std::vector<std::string> lines = linesOf(trace.out);
    // Three lines come before the rows and three after them: the repeat line, steps and score. The
    // first case gives 7 lines, the second 8.
    ASSERT_EQ(lines.size(), 3 + c.rows.size() + 3) << trace.out;
    for (std::size_t k = 0; k < c.rows.size(); ++k) EXPECT_EQ(lines[3 + k], c.rows[k]);
    // The repeats begin at the step after the last row, and the jump's own index is that of the
    // last row. With two rows the line reads "steps 2 to 9223372036854775806" and names Jump 1.
    // The last step is the lifetime less one because steps count from 0.
    EXPECT_EQ(lines[3 + c.rows.size()], "                     steps " +
                                            std::to_string(c.rows.size()) +
                                            " to 9223372036854775806 repeat it: Jump " +
                                            std::to_string(c.rows.size() - 1) + " jumps to itself");
    // Dividing this number by 5 leaves .4, which the whole-number score below drops.
    EXPECT_EQ(lines[lines.size() - 2], "steps 9223372036854775807");
    // No treasure: the score is the steps' penalty alone, −(2^63 − 1) / 5.
    EXPECT_EQ(lines.back(), "score -1844674407370955161");
  }
}

// Gives --config files that differ from the recorded run in one value, treasure_count or bits. The
// command must refuse with exit status 1 and name the difference, not print a trace of some other
// walk.
TEST_F(TraceCommandTest, ARunOfAnotherConfigurationIsRefused) {
  std::ofstream(dir_.path() / "fewer.json") << R"({"size": 12, "treasure_count": 3, "lifetime": 60,
      "population": 60, "instruction_set": "anybit", "bits": 6})";
  std::ofstream(dir_.path() / "wider.json") << R"({"size": 12, "treasure_count": 6, "lifetime": 60,
      "population": 60, "instruction_set": "anybit", "bits": 8})";
  // Records of runs before the records carried their configuration: only the replay can tell.
  std::ofstream old(dir_.path() / "old.jsonl");
  for (const std::string& line : records_) {
    // ordered_json keeps the fields in their written order, so the old records differ from the new
    // ones by the erased fields alone.
    nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
    // bits is not in this list and stays in the record. That is why old.jsonl with wider.json is
    // still refused over bits, while with fewer.json the mismatch comes out in the recorded steps.
    for (const char* key :
         {"size", "treasure_count", "lifetime", "population", "instruction_set"}) {
      record.erase(key);
    }
    old << record.dump() << '\n';
  }
  // A named stream lives to the end of the test, so it is closed here; otherwise buffered records
  // might not be in the file when the binary reads it.
  old.close();
  struct Case {
    const char* best;
    const char* config;
    const char* message;
  };
  const Case kCases[] = {
      {"best.jsonl", "fewer.json",
       "best.jsonl records a run of treasure_count 6 but fewer.json has treasure_count 3"},
      {"best.jsonl", "wider.json", "best.jsonl records a run of bits 6 but wider.json has bits 8"},
      {"old.jsonl", "fewer.json", "records steps"},
      {"old.jsonl", "wider.json", "old.jsonl holds a genome of bits 6 but wider.json has bits 8"},
  };
  for (const Case& c : kCases) {
    const ProcessResult trace = lab(dir_, {"trace", "--best", c.best, "--config", c.config});
    EXPECT_EQ(trace.exit_status, 1) << c.config;
    // Nothing may reach standard output even where the replay has to reveal the mismatch, so the
    // walk must be checked before any of it is printed.
    EXPECT_EQ(trace.out, "") << c.config;
    EXPECT_NE(trace.err.find(c.message), std::string::npos) << trace.err;
    EXPECT_NE(trace.err.find("Error: unhandled exception: "), std::string::npos) << trace.err;
  }
}

// The record's configuration wins over an input.json that merely lies in the working directory. An
// explicit --config is different: it must agree with the record, and the test above covers one
// that does not.
TEST_F(TraceCommandTest, ARecordReplaysWithItsOwnConfigurationWhereverItIs) {
  const ProcessResult here = lab(dir_, {"trace", "--best", "best.jsonl", "--line", "30"});
  ASSERT_EQ(here.exit_status, 0) << here.err;
  // Elsewhere, beside an input.json of another run, the record still says what it needs.
  TempDir elsewhere;
  std::filesystem::copy_file(dir_.path() / "best.jsonl", elsewhere.path() / "best.jsonl");
  // Size, lifetime and bits all differ from the recorded run, so using this file by mistake would
  // change the trace or fail.
  std::ofstream(elsewhere.path() / "input.json") << R"({"size": 40, "treasure_count": 2,
      "lifetime": 9, "population": 3, "instruction_set": "anybit", "bits": 12})";
  const ProcessResult there = lab(elsewhere, {"trace", "--best", "best.jsonl", "--line", "30"});
  ASSERT_EQ(there.exit_status, 0) << there.err;
  EXPECT_EQ(there.out, here.out);
  // A --config that agrees is taken.
  const ProcessResult agreeing =
      lab(elsewhere, {"trace", "--best", "best.jsonl", "--line", "30", "--config",
                      (dir_.path() / "input.json").string()});
  ASSERT_EQ(agreeing.exit_status, 0) << agreeing.err;
  EXPECT_EQ(agreeing.out, here.out);
}

TEST_F(TraceCommandTest, DisasmListsTheRecordedGenome) {
  const nlohmann::json best = record(40);
  const ProcessResult listing = lab(dir_, {"disasm", "--best", "best.jsonl"});
  ASSERT_EQ(listing.exit_status, 0) << listing.err;
  const std::vector<std::string> lines = linesOf(listing.out);
  // The two extra lines are a heading for the record and the column titles.
  ASSERT_EQ(lines.size(), 2U + 8U) << listing.out;  // bits 6: 8 words
  EXPECT_EQ(lines[1], "index  word  instruction");
  for (std::size_t k = 0; k < 8; ++k) {
    // 11 characters cover the index and the word: four spaces, one digit, four spaces and two hex
    // digits. The one-digit index holds because 8 words are numbered 0 to 7.
    EXPECT_EQ(lines[2 + k].substr(0, 11), std::string(4, ' ') + std::to_string(k) + "    " +
                                              best["genome"][k].get<std::string>())
        << lines[2 + k];
  }
  // The same words given by hand list alike.
  std::vector<std::string> args = {"disasm", "--bits", "6", "--genome"};
  for (const auto& word : best["genome"]) args.push_back(word.get<std::string>());
  const ProcessResult by_hand = lab(dir_, args);
  ASSERT_EQ(by_hand.exit_status, 0) << by_hand.err;
  // Words given by hand have no record to name, so the record's heading line is cut from the
  // listing before comparing.
  EXPECT_EQ(by_hand.out, listing.out.substr(listing.out.find('\n') + 1));
}

TEST_F(TraceCommandTest, BadArgumentsGiveAUsageErrorAndNoOutput) {
  // Missing sources, options that conflict, and numbers that a lax parser would accept: "4x" would
  // read as 4, "1e1" as 10, and 4294967304 is 2^32 + 8, which becomes 8 when cut to 32 bits.
  const std::vector<std::vector<std::string>> kArguments = {
      {"trace"},
      {"trace", "--best", "best.jsonl", "--genome", "00", "--seed", "1"},
      {"trace", "--genome", "00"},
      {"trace", "--seed", "3"},
      {"trace", "--genome", "00", "--seed", "4x"},
      {"trace", "--best", "best.jsonl", "--line", "0"},
      {"trace", "--best", "best.jsonl", "--line", "99999999999999999999"},
      {"trace", "--best", "best.jsonl", "--line", "1e1"},
      {"trace", "--best", "best.jsonl", "--seed", "1"},
      {"trace", "--best", "best.jsonl", "--color", "sometimes"},
      {"trace", "--line", "2"},
      {"disasm"},
      {"disasm", "--genome", "00"},
      {"disasm", "--bits", "3", "--genome", "00"},
      {"disasm", "--bits", "8e0", "--genome", "00"},
      {"disasm", "--bits", "4294967304", "--genome", "00"},
      {"disasm", "--best", "best.jsonl", "--bits", "8"},
  };
  for (const auto& args : kArguments) {
    const ProcessResult result = lab(dir_, args);
    // The joined arguments identify the failing case in the messages.
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_NE(result.exit_status, 0) << shown;
    EXPECT_NE(result.exit_status, 1) << shown << ": a usage error, not a failure";
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_NE(result.err.find("Run with --help for more information."), std::string::npos)
        << shown << result.err;
  }
}

TEST_F(TraceCommandTest, BadGenomesAndRecordsFailWithAMessage) {
  std::ofstream(dir_.path() / "broken.jsonl") << records_[0] << "\n{\"seed\":1}\n";
  // Records whose numbers are of the wrong kind or out of range, one a line: each field of a good
  // record in turn takes a text as it is written.
  {
    // The inner block closes the stream at its end, before the binary reads the file.
    std::ofstream hostile(dir_.path() / "hostile.jsonl");
    // The order matters: the position in this list is the --line number used in the cases below,
    // so a new entry belongs at the end.
    for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
             {"seed", "99999999999999999999"},
             {"seed", "18446744073709551615"},
             {"seed", "42.0"},
             {"bits", "1e300"},
             {"generation", "-1"},
             {"steps", "\"5\""},
             {"path", "[[1.5, 2]]"},
             {"path", "[[3, -4]]"},
             {"path", "[[-99999999999999999999, 0]]"}}) {
      nlohmann::json record = nlohmann::json::parse(records_[0]);
      // A placeholder goes through the JSON library and is then swapped for raw text, because the
      // library would rewrite or round some of these numbers. For the first entry, "seed":"@"
      // becomes "seed":99999999999999999999.
      record[field] = "@";
      std::string line = record.dump();
      // The 3 covers the @ and both its quotes, so the text goes in bare; "5" brings quotes of its
      // own to stay a string.
      line.replace(line.find("\"@\""), 3, text);
      hostile << line << "\n";
    }
  }
  // A sparse file that is larger than any text memory could hold.
  {
    // resize_file needs an existing file, so an empty one is made first.
    std::ofstream(dir_.path() / "huge.jsonl").close();
    // 2^40 bytes, 1 TiB. The shift is done in uintmax_t because a 32-bit int would overflow.
    std::filesystem::resize_file(dir_.path() / "huge.jsonl", std::uintmax_t{1} << 40);
  }
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Words and path entries count from 0 in these messages, lines of the file from 1. Hex 40 is 64,
  // one more than the 3f (63) that six bits can hold, and it is word 7 because a comma-separated
  // list is split into words as well.
  const Case kCases[] = {
      {{"trace", "--seed", "1", "--genome", "00", "01", "02"},
       "the genome has 3 words; bits 6 needs 8 [ValueError]"},
      {{"trace", "--seed", "1", "--genome", "00,01,02,03,04,05,06,40"},
       "word 7 of the genome, \"40\", is not a hexadecimal word of 6 bits (0 … 3f) [ValueError]"},
      {{"disasm", "--bits", "4", "--genome", "0", "x"},
       "word 1 of the genome, \"x\", is not a hexadecimal word of 4 bits (0 … f) [ValueError]"},
      {{"trace", "--best", "best.jsonl", "--line", "41"},
       "best.jsonl has 40 records, so there is no line 41 [ValueError]"},
      {{"trace", "--best", "broken.jsonl"}, "broken.jsonl line 2 is not a best-turtle record"},
      {{"disasm", "--best", "absent.jsonl"}, "cannot open: absent.jsonl (errno: 2"},
      {{"disasm", "--best", "hostile.jsonl", "--line", "1"},
       "hostile.jsonl line 1 is not a best-turtle record: seed 99999999999999999999 is not in "
       "-9223372036854775808 … 9223372036854775807 [ValueError]"},
      {{"disasm", "--best", "hostile.jsonl", "--line", "2"},
       "hostile.jsonl line 2 is not a best-turtle record: seed 18446744073709551615 is not in "
       "-9223372036854775808 … 9223372036854775807 [ValueError]"},
      {{"disasm", "--best", "hostile.jsonl", "--line", "3"},
       "line 3 is not a best-turtle record: seed is 42.0, not an integer [ValueError]"},
      {{"disasm", "--best", "hostile.jsonl", "--line", "4"},
       "line 4 is not a best-turtle record: bits 1e+300 is not in 4 … 32 [ValueError]"},
      {{"trace", "--best", "hostile.jsonl", "--line", "5"},
       "line 5 is not a best-turtle record: generation -1 is not in 0 … 9223372036854775807"},
      {{"trace", "--best", "hostile.jsonl", "--line", "6"},
       "line 6 is not a best-turtle record: steps is \"5\", not an integer [ValueError]"},
      {{"trace", "--best", "hostile.jsonl", "--line", "7"},
       "line 7 is not a best-turtle record: path entry 0 x is 1.5, not an integer [ValueError]"},
      {{"trace", "--best", "hostile.jsonl", "--line", "8"},
       "line 8 is not a best-turtle record: path entry 0 y -4 is not in 0 … 9223372036854775807"},
      // An integer beyond 64 bits is named as it is written, not as the double it is read as.
      {{"trace", "--best", "hostile.jsonl", "--line", "9"},
       "line 9 is not a best-turtle record: path entry 0 x -99999999999999999999 is not in 0 … "
       "9223372036854775807"},
      // The files that input.json may not be, the --best file may not be either.
      {{"disasm", "--best", "/dev/null"}, "cannot open: /dev/null (not a file of text) [IOError]"},
      {{"trace", "--best", "/dev/zero"}, "cannot open: /dev/zero (not a file of text) [IOError]"},
      {{"disasm", "--best", "huge.jsonl"}, "huge.jsonl: errno: 27 `File too large` [IOError]"},
  };
  for (const Case& c : kCases) {
    // EXPECT rather than ASSERT in this loop lets the remaining cases run after one has failed.
    const ProcessResult result = lab(dir_, c.args);
    EXPECT_EQ(result.exit_status, 1) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    // The expected text may stand anywhere in the error output, so a case can leave out the start
    // or end of the message.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace turtles::lab
