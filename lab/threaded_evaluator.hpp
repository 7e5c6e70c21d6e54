// The threaded evaluator: a generation's new turtles run and scored on several threads, each
// turtle's results the same as on one.
#pragma once

#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "driver.hpp"
#include "evaluation.hpp"
#include "runner.hpp"
#include "score.hpp"

namespace turtles::lab {

// The threads the process may run on: the processors of its CPU affinity, at least one.
int availableThreads();

// Evaluates in a task arena of its own, in chunks of turtles, one runner and scorer for each of
// the arena's slots. Each turtle writes only itself and the counts are summed after the join, so
// the population and the work counts come out as evaluateInOrder leaves them. A generation
// whose expected work is small runs in order on the calling thread, where waking the threads would
// cost more than it saves.
class ThreadedEvaluator : public Evaluator {
 public:
  // The work expected of a generation, in nanoseconds on one thread, below which it is evaluated
  // in order: a hundred microseconds, against the few tens that waking the threads and joining
  // them take.
  static constexpr std::int64_t kSerialBelowNs = 100'000;

  // An evaluator on `threads` threads (at least one). Generations expected to take less than
  // `serial_below_ns` are evaluated in order.
  explicit ThreadedEvaluator(int threads, std::int64_t serial_below_ns = kSerialBelowNs);

  void evaluate(RunState& run, std::span<Turtle* const> pending) override;

  // The evaluations shared out over the threads so far.
  std::int64_t sharedOut() const { return shared_out_; }

 private:
  struct Worker {
    Runner runner;
    Scorer scorer;
    EvaluationCounts counts;
    std::int64_t busy_ns = 0;  // spent evaluating since the last join
  };

  // Evaluates `pending` in order on the calling thread, and learns from the time it took.
  void evaluateHere(RunState& run, std::span<Turtle* const> pending);
  // Learns what a run costs from `runs` evaluated in `busy_ns` on one thread.
  void learn(std::uint64_t runs, std::int64_t busy_ns);
  // The worker of the calling thread's slot, made at its first use.
  Worker& slotWorker(const RunState& run);
  // Keeps the failure of the turtle at `index` when it comes before any kept one.
  void keepFailure(std::size_t index, std::exception_ptr failure);

  int threads_;
  std::int64_t serial_below_ns_;
  // What one run and score of the last generation took on one thread; none before the first.
  std::optional<double> ns_per_run_;
  std::int64_t shared_out_ = 0;
  tbb::task_arena arena_;
  std::vector<std::optional<Worker>> workers_;
  std::mutex failure_mutex_;
  std::size_t failed_at_ = 0;
  std::exception_ptr failure_;
};

}  // namespace turtles::lab
