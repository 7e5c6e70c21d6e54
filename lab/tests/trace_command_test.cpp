// The trace and disasm commands of the real turtles-lab binary, on the best turtles of real runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lab_process.hpp"

namespace turtles::lab {
namespace {

using turtles::testing::fileText;
using turtles::testing::linesOf;
using turtles::testing::ProcessResult;
using turtles::testing::runLabIn;
using turtles::testing::TempDir;

constexpr const char* kConfig =
    R"({"size": 12, "treasure_count": 6, "lifetime": 60, "population": 60,)"
    R"( "instruction_set": "anybit", "bits": 6})";

ProcessResult lab(const TempDir& dir, std::vector<std::string> args) {
  return runLabIn(dir.path(), std::move(args));
}

// A directory with input.json and the best turtles of 40 generations of seed 7.
class TraceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.path() / "input.json") << kConfig;
    const ProcessResult run =
        lab(dir_, {"run", "--generations", "40", "--seed", "7", "--best", "best.jsonl"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    records_ = linesOf(fileText(dir_.path() / "best.jsonl"));
    ASSERT_EQ(records_.size(), 40U);
  }

  nlohmann::json record(std::size_t line) const {
    return nlohmann::json::parse(records_[line - 1]);
  }

  TempDir dir_;
  std::vector<std::string> records_;
};

TEST_F(TraceCommandTest, TraceEndsWithTheRecordedStepsAndScore) {
  for (std::size_t line : {1, 2, 10, 25, 39, 40}) {
    const nlohmann::json best = record(line);
    const ProcessResult trace =
        lab(dir_, {"trace", "--best", "best.jsonl", "--line", std::to_string(line), "--no-map"});
    ASSERT_EQ(trace.exit_status, 0) << trace.err;
    EXPECT_EQ(trace.err, "");
    const std::vector<std::string> lines = linesOf(trace.out);
    ASSERT_GE(lines.size(), 5U);
    EXPECT_EQ(lines[lines.size() - 2], "steps " + std::to_string(best["steps"].get<int>()))
        << "line " << line;
    EXPECT_EQ(lines.back(), "score " + std::to_string(best["score"].get<int>())) << "line " << line;
    EXPECT_EQ(lines[0].rfind("seed 7, generation " + std::to_string(line - 1) + ";", 0), 0U)
        << lines[0];
  }
  // Without --line the last record; the walk follows the score, one line per row of the map.
  const ProcessResult last = lab(dir_, {"trace", "--best", "best.jsonl"});
  ASSERT_EQ(last.exit_status, 0) << last.err;
  const std::string ending = "\nsteps " + std::to_string(record(40)["steps"].get<int>()) +
                             "\nscore " + std::to_string(record(40)["score"].get<int>()) + "\n\n";
  const std::size_t at = last.out.find(ending);
  ASSERT_NE(at, std::string::npos) << last.out;
  const std::vector<std::string> map = linesOf(last.out.substr(at + ending.size()));
  ASSERT_EQ(map.size(), 13U);
  EXPECT_EQ(map[0].size(), 12U);
  EXPECT_EQ(map[12].rfind("S start, E end", 0), 0U);
  EXPECT_EQ(last.out.find('\x1b'), std::string::npos) << "no colour off a terminal";
}

TEST_F(TraceCommandTest, TraceOfTheRecordedGenomeAndSeedIsTheSame) {
  const nlohmann::json best = record(40);
  // The seed as turtles takes it: +0_7 is 7.
  std::vector<std::string> args = {"trace", "--seed", "+0_7", "--genome"};
  for (const auto& word : best["genome"]) args.push_back(word.get<std::string>());
  const ProcessResult by_genome = lab(dir_, args);
  const ProcessResult by_record = lab(dir_, {"trace", "--best", "best.jsonl"});
  ASSERT_EQ(by_genome.exit_status, 0) << by_genome.err;
  // Only the first line differs: the record names its generation.
  EXPECT_EQ(by_genome.out.substr(by_genome.out.find('\n')),
            by_record.out.substr(by_record.out.find('\n')));
}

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
  ASSERT_EQ(lines.size(), 7U) << trace.out;
  EXPECT_EQ(lines[2], "      start at (3, 3)");
  EXPECT_EQ(lines[3], "   0   0     4  Jump 0        (3, 3)");
  EXPECT_EQ(lines[4], "      steps 1 to 9 repeat it: Jump 0 jumps to itself");
  EXPECT_EQ(lines[5], "steps 10");

  std::vector<std::string> coloured = genome;
  coloured.insert(coloured.end(), {"--color", "always"});
  const ProcessResult in_colour = lab(dir, coloured);
  ASSERT_EQ(in_colour.exit_status, 0) << in_colour.err;
  EXPECT_NE(in_colour.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(lab(dir, genome).out.find('\x1b'), std::string::npos) << "no colour off a terminal";
}

TEST_F(TraceCommandTest, ARunOfAnotherConfigurationIsRefused) {
  std::ofstream(dir_.path() / "fewer.json") << R"({"size": 12, "treasure_count": 3, "lifetime": 60,
      "population": 60, "instruction_set": "anybit", "bits": 6})";
  std::ofstream(dir_.path() / "wider.json") << R"({"size": 12, "treasure_count": 6, "lifetime": 60,
      "population": 60, "instruction_set": "anybit", "bits": 8})";
  // Records of runs before the records carried their configuration: only the replay can tell.
  std::ofstream old(dir_.path() / "old.jsonl");
  for (const std::string& line : records_) {
    nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
    for (const char* key :
         {"size", "treasure_count", "lifetime", "population", "instruction_set"}) {
      record.erase(key);
    }
    old << record.dump() << '\n';
  }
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
    EXPECT_EQ(trace.out, "") << c.config;
    EXPECT_NE(trace.err.find(c.message), std::string::npos) << trace.err;
    EXPECT_NE(trace.err.find("Error: unhandled exception: "), std::string::npos) << trace.err;
  }
}

TEST_F(TraceCommandTest, ARecordReplaysWithItsOwnConfigurationWhereverItIs) {
  const ProcessResult here = lab(dir_, {"trace", "--best", "best.jsonl", "--line", "30"});
  ASSERT_EQ(here.exit_status, 0) << here.err;
  // Elsewhere, beside an input.json of another run, the record still says what it needs.
  TempDir elsewhere;
  std::filesystem::copy_file(dir_.path() / "best.jsonl", elsewhere.path() / "best.jsonl");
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
  ASSERT_EQ(lines.size(), 2U + 8U) << listing.out;  // bits 6: 8 words
  EXPECT_EQ(lines[1], "index  word  instruction");
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(lines[2 + k].substr(0, 11), std::string(4, ' ') + std::to_string(k) + "    " +
                                              best["genome"][k].get<std::string>())
        << lines[2 + k];
  }
  // The same words given by hand list alike.
  std::vector<std::string> args = {"disasm", "--bits", "6", "--genome"};
  for (const auto& word : best["genome"]) args.push_back(word.get<std::string>());
  const ProcessResult by_hand = lab(dir_, args);
  ASSERT_EQ(by_hand.exit_status, 0) << by_hand.err;
  EXPECT_EQ(by_hand.out, listing.out.substr(listing.out.find('\n') + 1));
}

TEST_F(TraceCommandTest, BadArgumentsGiveAUsageErrorAndNoOutput) {
  const std::vector<std::vector<std::string>> kArguments = {
      {"trace"},
      {"trace", "--best", "best.jsonl", "--genome", "00", "--seed", "1"},
      {"trace", "--genome", "00"},
      {"trace", "--seed", "3"},
      {"trace", "--genome", "00", "--seed", "4x"},
      {"trace", "--best", "best.jsonl", "--line", "0"},
      {"trace", "--best", "best.jsonl", "--seed", "1"},
      {"trace", "--best", "best.jsonl", "--color", "sometimes"},
      {"trace", "--line", "2"},
      {"disasm"},
      {"disasm", "--genome", "00"},
      {"disasm", "--bits", "3", "--genome", "00"},
      {"disasm", "--best", "best.jsonl", "--bits", "8"},
  };
  for (const auto& args : kArguments) {
    const ProcessResult result = lab(dir_, args);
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
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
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
  };
  for (const Case& c : kCases) {
    const ProcessResult result = lab(dir_, c.args);
    EXPECT_EQ(result.exit_status, 1) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace turtles::lab
