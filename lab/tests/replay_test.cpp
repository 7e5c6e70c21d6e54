// Forks of a checkpoint with fresh random streams: each the same fork when made again, on any
// number of threads and across a stop, the forks of other seeds other runs from the same
// population, and the checkpoint's own run left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lab_process.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

// The rows of a statistics CSV after its header.
std::vector<std::string> rowsOf(const std::string& csv) {
  std::vector<std::string> rows = splitOn(statisticsWithoutCpuSeconds(csv), '\n');
  rows.erase(rows.begin());
  if (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProcessResult original =
        lab({"run", "--generations", "30", "--seed", "42", "--stats", "original.csv",
             "--checkpoint", "original.ckpt", "--manifest", "original.json", "--threads", "1"});
    ASSERT_EQ(original.exit_status, 0) << original.err;
  }

  ProcessResult lab(std::vector<std::string> args) {
    // A run reads input.json; what goes on from a checkpoint reads no configuration.
    return runLabIn(dir_.path(), std::move(args), kExampleConfig);
  }

  // The statistics of a fork of original.ckpt with `seed` to generation `generations` - 1.
  std::string fork(const std::string& seed, const std::string& name, const std::string& threads,
                   const std::string& generations = "60") {
    const ProcessResult replay =
        lab({"replay", "original.ckpt", "--seed", seed, "--generations", generations, "--stats",
             name, "--manifest", name + ".json", "--threads", threads});
    EXPECT_EQ(replay.exit_status, 0) << replay.err;
    return statisticsWithoutCpuSeconds(fileText(dir_.path() / name));
  }

  TempDir dir_;
};

TEST_F(ReplayTest, ForksDifferBySeedAndRepeatOnAnyThreads) {
  const std::string checkpoint = fileText(dir_.path() / "original.ckpt");
  const std::string original = fileText(dir_.path() / "original.csv");
  std::vector<std::string> forks;
  for (const char* seed : {"1", "2", "3"}) {
    forks.push_back(fork(seed, std::string("fork") + seed + ".csv", "1"));
    EXPECT_EQ(fork(seed, std::string("again") + seed + ".csv", "3"), forks.back())
        << "seed " << seed << " on 3 threads";
  }
  for (std::size_t a = 0; a < forks.size(); ++a) {
    const std::vector<std::string> rows = rowsOf(forks[a]);
    ASSERT_EQ(rows.size(), 30U);
    // The fork's first generation is the checkpoint's population, scored before any draw.
    EXPECT_TRUE(rows.front().starts_with("30,"));
    EXPECT_EQ(rows.front(), rowsOf(forks[0]).front());
    for (std::size_t b = a + 1; b < forks.size(); ++b) {
      EXPECT_NE(forks[a], forks[b]) << "seeds " << a + 1 << " and " << b + 1;
    }
  }
  EXPECT_EQ(fileText(dir_.path() / "original.ckpt"), checkpoint);
  EXPECT_EQ(fileText(dir_.path() / "original.csv"), original);

  const auto manifest = nlohmann::json::parse(fileText(dir_.path() / "fork2.csv.json"));
  EXPECT_EQ(manifest["seed"], 42);
  EXPECT_EQ(manifest["start"]["replay_of"], (dir_.path() / "original.ckpt").string());
  EXPECT_EQ(manifest["start"]["from_generation"], 30);
  EXPECT_EQ(manifest["start"]["seed"], 2);
  EXPECT_EQ(manifest["generations_done"], 60);
  EXPECT_EQ(manifest["parameters"],
            nlohmann::json::parse(fileText(dir_.path() / "original.json"))["parameters"]);
  EXPECT_FALSE(nlohmann::json::parse(fileText(dir_.path() / "original.json")).contains("start"));
}

// A replay keeps checkpoints of its own, which resume and extend it as any run: to the fork's
// bytes, with the fork's start still in the manifest.
TEST_F(ReplayTest, AReplaysCheckpointGoesOnAsTheFork) {
  const std::string whole = fork("7", "whole.csv", "1");
  const ProcessResult part =
      lab({"replay", "original.ckpt", "--seed", "7", "--generations", "45", "--stats", "part.csv",
           "--checkpoint", "part.ckpt", "--manifest", "part.json", "--threads", "1"});
  ASSERT_EQ(part.exit_status, 0) << part.err;
  const ProcessResult extended = lab({"resume", "part.ckpt", "--generations", "60"});
  ASSERT_EQ(extended.exit_status, 0) << extended.err;
  EXPECT_EQ(statisticsWithoutCpuSeconds(fileText(dir_.path() / "part.csv")), whole);
  const auto manifest = nlohmann::json::parse(fileText(dir_.path() / "part.json"));
  EXPECT_EQ(manifest["start"]["seed"], 7);
  EXPECT_EQ(manifest["resumes"].size(), 1U);
}

TEST_F(ReplayTest, NeverWritesTheReplayedRunsFiles) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"--seed", "1", "--stats", "original.csv"},
       "the replayed run's --stats and --stats name the same file"},
      {{"--seed", "1", "--manifest", "original.json"}, "the replayed run's --manifest and"},
      {{"--seed", "1", "--best", "original.ckpt"}, "the checkpoint replayed and --best"},
      {{"--seed", "1", "--checkpoint", "original.ckpt"}, "the checkpoint replayed and"},
      {{"--seed", "1", "--generations", "30", "--stats", "x.csv"},
       "holds 30 generations done: a replay runs to more, not to 30"},
      {{"--stats", "x.csv"}, "--seed is required"},
      {{"--seed", "0x1", "--stats", "x.csv"}, "--seed"},
  };
  const std::string checkpoint = fileText(dir_.path() / "original.ckpt");
  const std::string original = fileText(dir_.path() / "original.csv");
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"replay", "original.ckpt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult refused = lab(args);
    EXPECT_NE(refused.exit_status, 0) << c.message;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "x.csv"));
  EXPECT_EQ(fileText(dir_.path() / "original.ckpt"), checkpoint);
  EXPECT_EQ(fileText(dir_.path() / "original.csv"), original);
}

}  // namespace
}  // namespace turtles::testing
