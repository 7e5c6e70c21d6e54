#include "threaded_evaluator.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <sched.h>

#include <algorithm>
#include <utility>

#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

// Turtles taken at a time by a thread: the longest single turtle is a small part of a
// generation, so small chunks balance the threads without a scheduling cost that shows.
constexpr std::size_t kChunk = 4;

// The turtles of a first generation evaluated in order to learn what a run costs.
constexpr std::size_t kSample = 16;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int availableThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

ThreadedEvaluator::ThreadedEvaluator(int threads, std::int64_t serial_below_ns)
    : threads_(std::max(threads, 1)),
      serial_below_ns_(serial_below_ns),
      arena_(threads_),
      workers_(static_cast<std::size_t>(threads_)) {}

void ThreadedEvaluator::learn(std::uint64_t runs, std::int64_t busy_ns) {
  if (runs > 0) ns_per_run_ = static_cast<double>(busy_ns) / static_cast<double>(runs);
}

void ThreadedEvaluator::evaluateHere(RunState& run, std::span<Turtle* const> pending) {
  const std::uint64_t runs_before = run.work.runs;
  const std::int64_t start = nowNs();
  evaluateInOrder(run, pending);
  learn(run.work.runs - runs_before, nowNs() - start);
}

ThreadedEvaluator::Worker& ThreadedEvaluator::slotWorker(const RunState& run) {
  // A slot is held by one thread at a time, and the arena has threads_ of them.
  const auto slot = static_cast<std::size_t>(tbb::this_task_arena::current_thread_index());
  std::optional<Worker>& worker = workers_[checkedIndex(slot, workers_.size())];
  if (!worker) {
    worker.emplace(Worker{Runner(run.map, run.input, run.instruction_set), Scorer(run.map), {}});
  }
  return *worker;
}

void ThreadedEvaluator::keepFailure(std::size_t index, std::exception_ptr failure) {
  const std::scoped_lock lock(failure_mutex_);
  if (failure_ != nullptr && failed_at_ <= index) return;
  failed_at_ = index;
  failure_ = std::move(failure);
}

void ThreadedEvaluator::evaluate(RunState& run, std::span<Turtle* const> pending) {
  if (threads_ == 1) {
    evaluateInOrder(run, pending);
    return;
  }
  if (!ns_per_run_) {
    // Nothing is known of this run's cost yet: a few turtles in order tell it.
    const std::size_t sample = std::min(pending.size(), kSample);
    evaluateHere(run, pending.first(sample));
    pending = pending.subspan(sample);
  }
  const double expected_ns = ns_per_run_.value_or(0.0) * static_cast<double>(pending.size());
  if (expected_ns < static_cast<double>(serial_below_ns_)) {
    evaluateHere(run, pending);
    return;
  }
  ++shared_out_;
  const std::int64_t lifetime = run.input.lifetime;
  arena_.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, pending.size(), kChunk),
        [&](const tbb::blocked_range<std::size_t>& chunk) {
          const std::int64_t start = nowNs();
          std::size_t k = chunk.begin();
          try {
            Worker& worker = slotWorker(run);
            for (; k < chunk.end(); ++k) {
              evaluateTurtle(*pending[k], worker.runner, worker.scorer, lifetime, worker.counts);
            }
            worker.busy_ns += nowNs() - start;
          } catch (...) {
            // The turtles after a failure are left as they are: the run ends with it.
            keepFailure(k, std::current_exception());
          }
        },
        tbb::simple_partitioner());
  });
  EvaluationCounts total;
  std::int64_t busy_ns = 0;
  for (std::optional<Worker>& worker : workers_) {
    if (!worker) continue;
    total += worker->counts;
    busy_ns += worker->busy_ns;
    worker->counts = {};
    worker->busy_ns = 0;
  }
  if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
  run.work.add(total);
  learn(total.runs, busy_ns);
}

}  // namespace turtles::lab
