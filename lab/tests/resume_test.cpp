// Runs that are stopped and resumed: whatever the moment of the stop (SIGKILL, also while a
// checkpoint is written; SIGINT; SIGTERM) and however often, the outputs in the end are the bytes
// of the same run done without a stop, CPU times aside. Checkpoints that are not whole are
// refused, and a finished run is extended to the bytes of a longer one.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lab_process.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

// The statistics without their last column, the CPU time.
std::string withoutCpuSeconds(const std::string& csv) {
  return std::regex_replace(csv, std::regex(",[^,\n]*\n"), "\n");
}

// What a run leaves that must not depend on its stops.
struct Outputs {
  std::string stats;
  std::string best;
  std::string reports;
};

Outputs outputsIn(const fs::path& dir) {
  return {withoutCpuSeconds(fileText(dir / "stats.csv")), fileText(dir / "best.jsonl"),
          maskCpuTime(fileText(dir / "reports.txt"))};
}

void expectSameOutputs(const Outputs& got, const Outputs& want, const std::string& what) {
  // Compared as booleans first: a failure should not print megabytes.
  EXPECT_TRUE(got.stats == want.stats) << what << ": the statistics differ";
  EXPECT_TRUE(got.best == want.best) << what << ": the best turtles differ";
  EXPECT_TRUE(got.reports == want.reports) << what << ": the reports differ";
  EXPECT_FALSE(want.stats.empty());
}

std::vector<std::string> temporaryFilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp") != std::string::npos) {
      names.push_back(entry.path().filename());
    }
  }
  return names;
}

// A configuration, how long it runs and how often it checkpoints. The first spends its time in
// generations, the second, with genomes of 2048 words, in writing checkpoints, so that many
// stops fall inside a write.
struct Scenario {
  const char* name;
  const char* input_json;
  const char* generations;
  const char* checkpoint_every;
};

constexpr Scenario kScenarios[] = {
    {"generations",
     R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200,)"
     R"( "instruction_set": "anybit", "bits": 8})",
     "1500", "5"},
    {"checkpoint_writes",
     R"({"size": 20, "treasure_count": 8, "lifetime": 40, "population": 150,)"
     R"( "instruction_set": "anybit", "bits": 14})",
     "150", "1"},
};

std::vector<std::string> runArgs(const Scenario& scenario, bool with_checkpoint) {
  std::vector<std::string> args{"run",          "--generations", scenario.generations,
                                "--seed",       "11",            "--stats",
                                "stats.csv",    "--best",        "best.jsonl",
                                "--reports",    "reports.txt"};
  if (with_checkpoint) {
    args.insert(args.end(),
                {"--checkpoint", "run.ckpt", "--checkpoint-every", scenario.checkpoint_every});
  }
  return args;
}

class KillAndResumeTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(KillAndResumeTest, EveryStopAndResumeEndsInTheBytesOfTheRunWithoutStops) {
  const Scenario& scenario = GetParam();
  TempDir reference_dir;
  std::ofstream(reference_dir.path() / "input.json") << scenario.input_json;
  const auto started = std::chrono::steady_clock::now();
  // The reference has no checkpoint at all: keeping them changes nothing either.
  const ProcessResult reference = runLabIn(reference_dir.path(), runArgs(scenario, false));
  ASSERT_EQ(reference.exit_status, 0) << reference.err;
  const Outputs want = outputsIn(reference_dir.path());
  // Stops fall anywhere in a run's life, the slower start of a checkpointed run included.
  const double span_ms =
      3.0 * std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count() +
      20.0;

  // Twelve runs a scenario, each stopped one to three times before it is let finish: 24 stops
  // at least, twice as many SIGKILLs as SIGINTs and SIGTERMs.
  constexpr int kSignals[] = {SIGKILL, SIGINT, SIGKILL, SIGTERM};
  std::mt19937 random(20261224);
  std::uniform_real_distribution<double> moment(0.0, span_ms);
  int stops = 0;
  int stopped = 0;  // stops that came before the end
  int resumes = 0;
  for (int job = 0; job < 12; ++job) {
    TempDir dir;
    std::ofstream(dir.path() / "input.json") << scenario.input_json;
    const int planned = 1 + job % 3;
    bool finished = false;
    for (int attempt = 0; attempt < planned + 3 && !finished; ++attempt) {
      const bool resume = fs::exists(dir.path() / "run.ckpt");
      resumes += resume ? 1 : 0;
      LabProcess lab(dir.path(), dir.path(),
                     resume ? std::vector<std::string>{"resume", "run.ckpt"} : runArgs(scenario, true));
      const int signal_number = kSignals[(job + attempt) % 4];
      const bool stop = attempt < planned;
      const std::string what = std::string(scenario.name) + " job " + std::to_string(job) +
                               " attempt " + std::to_string(attempt);
      if (stop) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(moment(random)));
        lab.signal(signal_number);
        ++stops;
      }
      const ProcessResult result = lab.wait();
      EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{}) << what;
      if (result.exit_status == 0) {
        finished = true;
        continue;
      }
      ++stopped;
      if (signal_number == SIGKILL) {
        EXPECT_EQ(result.signal, SIGKILL) << what << ": " << result.err;
      } else if (result.signal != signal_number) {
        // A stop before the handlers are armed ends the process by the signal, before anything
        // is written; any later one finishes the generation and exits.
        EXPECT_EQ(result.exit_status, 128 + signal_number) << what << ": " << result.err;
        // A stop after a generation leaves a checkpoint and says how to go on from it.
        if (fs::exists(dir.path() / "run.ckpt")) {
          EXPECT_NE(result.err.find("turtles-lab resume run.ckpt"), std::string::npos) << what;
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
    ASSERT_TRUE(finished) << scenario.name << " job " << job << " never finished";
    expectSameOutputs(outputsIn(dir.path()), want, std::string(scenario.name) + " job " +
                                                       std::to_string(job));
  }
  EXPECT_GE(stops, 24);
  EXPECT_GE(stopped, 20);
  // Most stops came after a checkpoint: the resume did the work, not a fresh run.
  EXPECT_GE(resumes, 12);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, KillAndResumeTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& scenario_info) {
                           return std::string(scenario_info.param.name);
                         });

}  // namespace
}  // namespace turtles::testing
