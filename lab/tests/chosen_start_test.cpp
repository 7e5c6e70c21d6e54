// Runs whose first population is chosen: copies of an ancestor read from any of the files that
// show one genome, or the last generation of a population snapshot; each checked against the
// scores its source recorded, and refused, before any output, when it does not fit the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab_process.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

// The value of `column` in the row of `generation` of a statistics CSV.
std::string field(const std::string& csv, std::int64_t generation, const std::string& column) {
  const std::vector<std::string> lines = splitOn(csv, '\n');
  const std::vector<std::string> header = splitOn(lines.front(), ',');
  // For an unknown column this is the header's length, and at() below throws for a row of that
  // length instead of reading past its end.
  const auto at = std::find(header.begin(), header.end(), column) - header.begin();
  for (const std::string& line : lines) {
    const std::vector<std::string> fields = splitOn(line, ',');
    if (fields.front() == std::to_string(generation)) return fields.at(at);
  }
  // A text instead of an exception: where a number is expected, the comparison fails and its
  // message shows the reason.
  return "no row";
}

// Each test gets a fixture and a directory of its own, with the files of one recorded run in it,
// so tests may add or overwrite files freely.
class ChosenStartTest : public ::testing::Test {
 protected:
  // Records a run of generations 0 to 19 in each form that a later run can start from. A fatal
  // failure here keeps the test's body from running on files that are missing.
  void SetUp() override {
    const ProcessResult original =
        lab({"run", "--generations", "20", "--seed", "5", "--stats", "original.csv", "--best",
             "best.jsonl", "--lineage", "lineage.jsonl", "--population", "population.jsonl",
             "--population-every", "10", "--threads", "1"});
    ASSERT_EQ(original.exit_status, 0) << original.err;
    const ProcessResult listing = lab({"disasm", "--best", "best.jsonl"});
    ASSERT_EQ(listing.exit_status, 0) << listing.err;
    // The temporary stream closes at the end of the statement, so the listing is complete before a
    // command reads it.
    std::ofstream(dir_.path() / "listing.txt") << listing.out;
  }

  ProcessResult lab(const std::vector<std::string>& args) {
    return runLabIn(dir_.path(), args, kExampleConfig);
  }

  // Runs six generations from the given start and returns their statistics. The seed is that of
  // the recorded run, for the same map. CPU seconds are taken out because they vary between equal
  // runs. Each call overwrites start.csv and start.json, so the manifest on disk belongs to the
  // latest call.
  std::string stats(const std::vector<std::string>& start, const std::string& threads = "1") {
    std::vector<std::string> args = {"run",       "--generations", "6",         "--seed",
                                     "5",         "--threads",     threads,     "--stats",
                                     "start.csv", "--manifest",    "start.json"};
    args.insert(args.end(), start.begin(), start.end());
    const ProcessResult run = lab(args);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return statisticsWithoutCpuSeconds(fileText(dir_.path() / "start.csv"));
  }

  TempDir dir_;
};

TEST_F(ChosenStartTest, EveryFileOfOneGenomeStartsTheSameRunOfItsCopies) {
  // The file has a record per line, and the last one is the genome that the run is expected to
  // start from.
  const auto best = nlohmann::json::parse(lastLine(fileText(dir_.path() / "best.jsonl")));
  const std::string from_best = stats({"--ancestor", "best.jsonl"});
  // One genome, run on the map it was recorded on, scores what its record says.
  EXPECT_EQ(field(from_best, 0, "distinct_genomes"), "1");
  EXPECT_EQ(field(from_best, 0, "top_score"), std::to_string(best["score"].get<int>()));
  // The mean equals the top score only if no copy scores above or below the record.
  EXPECT_EQ(field(from_best, 0, "mean_score"), std::to_string(best["score"].get<int>()));
  EXPECT_NE(field(from_best, 5, "distinct_genomes"), "1") << "the copies evolve";
  const auto manifest = nlohmann::json::parse(fileText(dir_.path() / "start.json"));
  EXPECT_EQ(manifest["start"]["ancestor"], (dir_.path() / "best.jsonl").string());

  // The whole text is compared, not just generation 0, so the copies must also evolve alike
  // whichever file they came from.
  EXPECT_EQ(stats({"--ancestor", "lineage.jsonl"}), from_best) << "the line ends at the best";
  EXPECT_EQ(stats({"--ancestor", "listing.txt"}), from_best);
  EXPECT_EQ(stats({"--ancestor", "best.jsonl"}, "3"), from_best) << "on 3 threads";
}

TEST_F(ChosenStartTest, ASnapshotsLastGenerationIsTheFirstPopulation) {
  const std::string original = statisticsWithoutCpuSeconds(fileText(dir_.path() / "original.csv"));
  const std::string from_snapshot = stats({"--start-from", "population.jsonl"});
  // Generation 19, the snapshot's last, scored again on the same map.
  for (const char* column : {"mean_score", "top_score", "p50", "distinct_genomes"}) {
    // The row of generation 0 in the new run stands against row 19 of the old one; the later rows
    // have no counterpart, as the recorded run ended there.
    EXPECT_EQ(field(from_snapshot, 0, column), field(original, 19, column)) << column;
  }
  EXPECT_EQ(stats({"--start-from", "population.jsonl"}, "2"), from_snapshot);
  const auto manifest = nlohmann::json::parse(fileText(dir_.path() / "start.json"));
  EXPECT_EQ(manifest["start"]["snapshot"], (dir_.path() / "population.jsonl").string());
  // Snapshots were asked for every 10 generations, and 19 is no multiple of 10: the end of the run
  // is in the file as well.
  EXPECT_EQ(manifest["start"]["generation"], 19);
}

TEST_F(ChosenStartTest, AStartThatDoesNotFitTheRunIsRefusedBeforeAnyOutput) {
  // Each of the two configurations clashes with the recorded files in one respect: this one has
  // 9-bit words instead of 8-bit ones, the next a population of 100 instead of 200.
  std::ofstream(dir_.path() / "wide.json")
      << R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200, )"
         R"("instruction_set": "anybit", "bits": 9})";
  std::ofstream(dir_.path() / "small.json")
      << R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 100, )"
         R"("instruction_set": "anybit", "bits": 8})";
  std::ofstream(dir_.path() / "prose.txt") << "a genome, surely\n";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each message is a fragment to be found in the error output, chosen so that a refusal for
  // another reason does not pass.
  const Case kCases[] = {
      {{"--ancestor", "best.jsonl", "--config", "wide.json"},
       "best.jsonl holds a genome of 8-bit words, where the configuration's are 9-bit"},
      {{"--ancestor", "listing.txt", "--config", "wide.json"}, "the genome of listing.txt"},
      {{"--start-from", "population.jsonl", "--config", "small.json"},
       "population.jsonl holds 200 turtles in generation 19, where the configuration's "
       "population is 100"},
      {{"--ancestor", "prose.txt"},
       "prose.txt is neither a --best nor a --lineage file nor a disasm listing"},
      {{"--start-from", "best.jsonl"}, "is not the world line of a --population file"},
      {{"--ancestor", "best.jsonl", "--start-from", "population.jsonl"}, "excludes"},
      {{"--ancestor", "best.jsonl", "--best", "best.jsonl"},
       "--best and --ancestor name the same file"},
  };
  // Read before the loop, because the last case names this file as both source and output; the
  // comparison at the end shows that the refusal came before it was opened for writing.
  const std::string best = fileText(dir_.path() / "best.jsonl");
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"run", "--generations", "3", "--stats", "refused.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult refused = lab(args);
    EXPECT_NE(refused.exit_status, 0) << c.message;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    // Nothing deletes this file between cases, so the first case to create it makes the later ones
    // fail as well; look at the first message.
    EXPECT_FALSE(fs::exists(dir_.path() / "refused.csv")) << c.message;
  }
  EXPECT_EQ(fileText(dir_.path() / "best.jsonl"), best);
}

}  // namespace
}  // namespace turtles::testing
