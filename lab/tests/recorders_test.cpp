// Which generations the recorders record, and what a statistics row's CPU time covers.
#include "outputs/recorders.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "evaluation.hpp"

namespace turtles::lab {
namespace {

constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

TEST(CadenceTest, TheNextRecordedGenerationIsTheFirstItIncludes) {
  struct Case {
    Cadence cadence;
    std::int64_t from;
    std::optional<std::int64_t> next;
  };
  const Case kCases[] = {
      {{1, 0, 0, kNoEnd}, 7, 7},
      {{4, -1, 0, kNoEnd}, 0, 0},
      {{4, -1, 0, kNoEnd}, 3, 4},
      {{4, -1, 0, kNoEnd}, 5, 8},
      // The run's last generation is recorded whatever the cadence, and nothing after the window.
      {{4, 29, 0, 29}, 29, 29},
      {{4, 29, 0, 29}, 25, 28},
      {{10, 29, 0, 29}, 21, 29},
      {{4, 29, 0, 29}, 30, std::nullopt},
      // A window that opens later.
      {{5, -1, 12, 40}, 0, 15},
      {{1, 12, 12, 12}, 3, 12},
      {{1, 12, 12, 12}, 13, std::nullopt},
      {{1, -1, 0, -1}, 0, std::nullopt},
  };
  for (const Case& c : kCases) {
    const std::optional<std::int64_t> next = c.cadence.nextFrom(c.from);
    EXPECT_EQ(next, c.next) << "every " << c.cadence.every << " last " << c.cadence.last << " from "
                            << c.from;
    if (next) {
      EXPECT_TRUE(c.cadence.includes(*next));
      for (std::int64_t g = c.from; g < *next; ++g) EXPECT_FALSE(c.cadence.includes(g)) << g;
    }
  }
}

// Evaluates on a thread of its own, which first spends `busy_seconds` of its CPU time, while
// the calling thread only waits for it.
class EvaluatorOnAnotherThread : public Evaluator {
 public:
  explicit EvaluatorOnAnotherThread(double busy_seconds) : busy_seconds_(busy_seconds) {}
  void evaluate(RunState& run, std::span<Turtle* const> pending) override {
    std::thread([&] {
      const double start = threadCpuSeconds();
      while (threadCpuSeconds() - start < busy_seconds_) {
      }
      evaluateInOrder(run, pending);
    }).join();
  }

 private:
  double busy_seconds_;
};

TEST(StatisticsRecorderTest, AGenerationsCpuTimeCountsEveryThreadOfTheProcess) {
  constexpr double kBusySeconds = 0.05;
  RunState run = startRun(42, Input{10, 3, 20, 8, "anybit", 8});
  EvaluatorOnAnotherThread elsewhere(kBusySeconds);
  run.setEvaluator(&elsewhere);
  SharedStatistics shared;
  std::vector<StatisticsRow> rows;
  StatisticsRecorder recorder([&rows](const StatisticsRow& row) { rows.push_back(row); },
                              Cadence{1, kNoEnd, 0, kNoEnd}, shared, run);
  run.addObserver(&recorder);
  const double calling_thread_before = threadCpuSeconds();
  for (std::int64_t g = 0; g < 2; ++g) generation(run, g);
  ASSERT_EQ(rows.size(), 2U);
  // The calling thread itself spent far less than the other thread did for each generation.
  EXPECT_LT(threadCpuSeconds() - calling_thread_before, kBusySeconds);
  for (const StatisticsRow& row : rows) {
    EXPECT_GE(row.counts.cpu_seconds, kBusySeconds) << "generation " << row.generation;
  }
}

}  // namespace
}  // namespace turtles::lab
