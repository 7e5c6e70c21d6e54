// --at G:NAME=VALUE: a parameter changes from generation G on, the run before G untouched; the
// same run on any number of threads and across a stop, a SIGKILL and a resume. --at G:map=SEED
// moves the treasures at generation G in the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lab_process.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

const GoldenCase kCase = goldenCase("walk_size8_pop30");

std::vector<std::string> runArgs(std::int64_t generations, const std::vector<std::string>& extra) {
  std::vector<std::string> args{"run",       "--generations", std::to_string(generations),
                                "--seed",    kCase.seed,      "--best",
                                "best.jsonl"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The --best lines of a run, one per generation.
std::vector<std::string> bestLines(const fs::path& dir, std::int64_t generations,
                                   const std::vector<std::string>& extra) {
  const ProcessResult result = runLabIn(dir, runArgs(generations, extra), kCase.input_json);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return splitOn(fileText(dir / "best.jsonl"), '\n');
}

// Runs `changes` to generation `stop` with a checkpoint, resumes it to 120 and checks that its
// --best lines are `straight`'s; returns the manifest.
nlohmann::json stopAndResume(const fs::path& dir, const std::vector<std::string>& changes,
                             std::int64_t stop, const std::vector<std::string>& straight) {
  std::vector<std::string> first = changes;
  first.insert(first.end(), {"--checkpoint", "run.ckpt", "--manifest", "run.json"});
  bestLines(dir, stop, first);
  const ProcessResult resumed = runLabIn(dir, {"resume", "run.ckpt", "--generations", "120"});
  EXPECT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_EQ(splitOn(fileText(dir / "best.jsonl"), '\n'), straight);
  fs::remove(dir / "run.ckpt");
  return nlohmann::json::parse(fileText(dir / "run.json"));
}

const std::vector<std::string> kChanges = {"--at", "60:mutation_rate=0.2", "--at",
                                           "90:selection_floor=0.3"};

TEST(ScheduleTest, AChangeTakesEffectAtItsGenerationAndNotBefore) {
  TempDir dir;
  const std::vector<std::string> plain = bestLines(dir.path(), 120, {});
  const std::vector<std::string> changed = bestLines(dir.path(), 120, kChanges);
  ASSERT_EQ(changed.size(), 120U);
  // Generation 60 is scored before the change: its selection is the first to be changed.
  for (std::size_t g = 0; g <= 60; ++g) ASSERT_EQ(changed[g], plain[g]) << g;
  EXPECT_NE(changed, plain);
  EXPECT_EQ(bestLines(dir.path(), 120,
                      {"--at", "60:mutation_rate=0.2", "--at", "90:selection_floor=0.3",
                       "--threads", "3"}),
            changed);
  // A change to the value the run has already changes nothing.
  EXPECT_EQ(bestLines(dir.path(), 120, {"--at", "30:mutation_rate=3/101"}), plain);
  // A record names the parameters that its generation selects by, once they are not the rules'.
  EXPECT_EQ(changed[60].find("\"parameters\""), std::string::npos) << changed[60];
  EXPECT_NE(changed[61].find("\"parameters\":{\"mutation_rate\":\"1/5\""), std::string::npos)
      << changed[61];
}

TEST(ScheduleTest, AResumedRunMakesTheChangesStillToCome) {
  TempDir dir;
  const std::vector<std::string> straight = bestLines(dir.path(), 120, kChanges);
  for (const std::int64_t stop : {50, 75, 100}) {
    SCOPED_TRACE(stop);
    const nlohmann::json manifest = stopAndResume(dir.path(), kChanges, stop, straight);
    EXPECT_EQ(manifest["at"], nlohmann::json({"60:mutation_rate=0.2", "90:selection_floor=0.3"}));
    EXPECT_EQ(manifest["parameters"]["mutation_rate"], "1/5");
    EXPECT_EQ(manifest["parameters"]["selection_floor"], 0.3);
  }
}

TEST(ScheduleTest, ARunKilledAndResumedEndsInTheBytesOfTheRunWithoutStops) {
  TempDir dir;
  const std::vector<std::string> changes = {"--at", "700:mutation_rate=0.01",
                                            "--at", "1400:selection_steepness=0.2",
                                            "--at", "1000:map=12345"};
  const std::vector<std::string> straight = bestLines(dir.path(), 2500, changes);
  fs::remove(dir.path() / "best.jsonl");
  std::vector<std::string> args = runArgs(2500, changes);
  args.insert(args.end(), {"--checkpoint", "run.ckpt", "--checkpoint-every", "7"});
  TempDir logs;
  {
    LabProcess lab(dir.path(), logs.path(), args);
    // Killed once a checkpoint exists, wherever the run then is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(dir.path() / "run.ckpt") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    lab.signal(SIGKILL);
    lab.wait();
  }
  ASSERT_TRUE(fs::exists(dir.path() / "run.ckpt"));
  const ProcessResult resumed = runLabIn(dir.path(), {"resume", "run.ckpt"});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_EQ(splitOn(fileText(dir.path() / "best.jsonl"), '\n'), straight);
}

const std::vector<std::string> kMapChange = {"--at", "60:map=12345"};

TEST(ScheduleTest, AMapChangeMovesTheTreasuresAtItsGenerationAndNotBefore) {
  TempDir dir;
  const std::vector<std::string> plain = bestLines(dir.path(), 120, {});
  const std::vector<std::string> moved = bestLines(dir.path(), 120, kMapChange);
  ASSERT_EQ(moved.size(), 120U);
  // Generation 59 is the last to run on the old layout; the records of 60 on name the new one.
  for (std::size_t g = 0; g < 60; ++g) ASSERT_EQ(moved[g], plain[g]) << g;
  EXPECT_EQ(moved[59].find("\"map_seed\""), std::string::npos) << moved[59];
  EXPECT_NE(moved[60].find("\"map_seed\":12345,"), std::string::npos) << moved[60];
  EXPECT_NE(moved[60], plain[60]);
  // A record's replay on the layout of its map seed gives the steps, score and path it records:
  // trace fails otherwise.
  for (const std::string line : {"60", "61", "120"}) {
    const ProcessResult traced =
        runLabIn(dir.path(), {"trace", "--best", "best.jsonl", "--line", line});
    EXPECT_EQ(traced.exit_status, 0) << line << ": " << traced.err;
  }
  EXPECT_EQ(bestLines(dir.path(), 120, {"--at", "60:map=12345", "--threads", "3"}), moved);
  // A move at generation 0 comes before the first turtles run.
  const std::vector<std::string> at_start = bestLines(dir.path(), 2, {"--at", "0:map=12345"});
  ASSERT_EQ(at_start.size(), 2U);
  EXPECT_NE(at_start[0].find("\"map_seed\":12345,"), std::string::npos) << at_start[0];
  const ProcessResult traced =
      runLabIn(dir.path(), {"trace", "--best", "best.jsonl", "--line", "1"});
  EXPECT_EQ(traced.exit_status, 0) << traced.err;
}

TEST(ScheduleTest, AResumedRunHasTheMovedTreasuresOrMovesThemStill) {
  TempDir dir;
  const std::vector<std::string> straight = bestLines(dir.path(), 120, kMapChange);
  for (const std::int64_t stop : {50, 60, 75}) {
    SCOPED_TRACE(stop);
    const nlohmann::json manifest = stopAndResume(dir.path(), kMapChange, stop, straight);
    EXPECT_EQ(manifest["at"], nlohmann::json({"60:map=12345"}));
  }
}

TEST(ScheduleTest, ABadChangeIsAUsageError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5:populaton=3",
       "--at: no evolution parameter is named populaton; a run's configuration does not change"},
      {"5:mutation_rat=0.1",
       "--at: no evolution parameter is named mutation_rat (did you mean mutation_rate?); a run's "
       "configuration does not change"},
      {"x:mutation_rate=0.1", "--at: the generation x is not a whole number in 0 … 2^63 − 1"},
      {"-1:mutation_rate=0.1", "--at: the generation -1 is not a whole number in 0 … 2^63 − 1"},
      {"mutation_rate=0.1", "--at: is not G:NAME=VALUE"},
      {"5:selection_scale=2", "--at: selection_scale is 2, not a number in [0, 1]"},
      {"5:map=abc", "--at: the map seed abc is not a seed, a whole number in −2^63 … 2^63 − 1"},
      {"5:map=", "--at: the map seed  is not a seed, a whole number in −2^63 … 2^63 − 1"},
      {"-1:map=3", "--at: the generation -1 is not a whole number in 0 … 2^63 − 1"},
  };
  for (const auto& [change, message] : cases) {
    TempDir dir;
    const ProcessResult result =
        runLabIn(dir.path(), runArgs(5, {"--at", change}), kCase.input_json);
    EXPECT_EQ(result.exit_status, 105) << change;
    EXPECT_NE(result.err.find(message + "\n"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir.path() / "best.jsonl"));
  }
}

}  // namespace
}  // namespace turtles::testing
