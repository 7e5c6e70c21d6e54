// The threads of a run: each generation's new turtles run and scored, each refill's lane draws
// made and the census's new genomes hashed, on several threads, every result the same as on one.
#pragma once

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "driver.hpp"
#include "evaluation.hpp"
#include "history/genome_census.hpp"
#include "refill.hpp"
#include "refill_lanes.hpp"
#include "runner.hpp"
#include "score.hpp"

namespace turtles::lab {

// The threads the process may run on: the processors of its CPU affinity, at least one.
int availableThreads();

// startRun with the first population drawn on `threads` threads: the same turtles, work counts
// and random state. Each thread draws a run of consecutive turtles from where their stretch of the
// stream begins, found by a jump; a word's draw is rejected so rarely that no stretch is expected
// to be longer than its turtles' words, and should one be, the next stretch would not start where
// it ends, and the population is drawn again on one thread. A thread is given no fewer than
// `least_draws_per_thread` draws, by default about a third of a millisecond's: starting threads
// for less would cost more than they save.
inline constexpr std::uint64_t kLeastFirstDrawsPerThread = std::uint64_t{1} << 18;
RunState startRunOnThreads(std::int64_t seed, const Input& input, int threads,
                           std::uint64_t least_draws_per_thread = kLeastFirstDrawsPerThread,
                           const EvolutionParameters& parameters = {});

// A task arena of its own for one run. Evaluation goes in chunks of turtles, one runner and scorer
// for each of the arena's slots; each turtle writes only itself and the counts are summed after
// the join, so the population and the work counts come out as evaluateInOrder leaves them. Each
// slot's runner follows its walks with a memory watch of its own, which draws room from the run's
// in slices and settles after the join. A refill's lane draws are split into a job per thread,
// each job making its lanes' starts by jump-ahead from where the refill's stream begins; the
// breeder falls back to its serial draws when any job meets a rejection. The census's new genomes
// are hashed in chunks, each slot widening 16-bit words in room of its own. A refill shared out
// runs its children ahead in the same fork: each job, once its lanes are drawn, runs and scores
// the children it drew that are not their parents' clones, on the thread that drew them (the
// other threads taking chunks of them when they run out of their own), and leaves them marked
// unevaluated, so that every record made before the next generation finds them as the refill
// left them; that generation's evaluation then only marks them and counts their work, unless its
// turtles are not the ones run ahead, when it evaluates them again. So a generation forks and
// joins once. Between two pieces of
// shared work the workers sleep. Work expected to be small stays on the calling thread, where
// waking the threads would cost more than it saves: the expectation is what the same work cost
// the last time, per turtle, per draw or per hashed word (the first time, what 16 turtles cost
// after 16 more warmed the runner up), and small work is timed only now and then. Until the
// threads first run, the bar is kFirstStartFactor times as high.
class RunThreads : public Evaluator, public LaneJobDrawer, public GenomeHasher {
 public:
  // The work expected, in nanoseconds on one thread, below which it stays on the calling thread:
  // forty microseconds, about what waking the threads and joining them take.
  static constexpr std::int64_t kSerialBelowNs = 40'000;
  // Before the threads first run, work stays on the calling thread below this many times as much:
  // starting them costs about a millisecond, which a small run never wins back.
  static constexpr double kFirstStartFactor = 25;

  // Threads for one run, `threads` of them (at least one). Work expected to take less than
  // `serial_below_ns` (before the threads first run, kFirstStartFactor times that) stays on the
  // calling thread.
  explicit RunThreads(int threads, std::int64_t serial_below_ns = kSerialBelowNs);
  // Leaves the run attached, if any, to its own loop again.
  ~RunThreads() override;
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;

  // Has `run`, which must outlive these threads, evaluate and draw its refills through them until
  // they end.
  void attach(RunState& run);

  // The refill of generation `last` and later draws children that no generation runs: none is
  // run ahead.
  void runNoneAheadFrom(std::int64_t last) { last_run_ahead_ = last; }

  void evaluate(RunState& run, std::span<Turtle* const> pending) override;
  void treasuresMoved(RunState& run) override;
  // Forgets the last refill's hashes made ahead: the children's storage may be taken again.
  void refillBegins() override;
  std::size_t jobsFor(std::uint64_t draws) override;
  void drawJobs(std::span<const LaneJob> jobs, bool narrow,
                std::span<LaneOutcome> outcomes) override;
  // The census's new genomes, hashed in chunks on the threads when there are enough of them.
  void hashAll(std::span<const Genome* const> genomes, std::span<std::uint64_t> hashes) override;

  // The evaluations and the refills shared out over the threads so far.
  std::int64_t evaluationsShared() const { return evaluations_shared_; }
  std::int64_t refillsShared() const { return refills_shared_; }
  // The census counts whose new genomes were hashed on the threads so far.
  std::int64_t hashesShared() const { return hashes_shared_; }
  // The census counts that found new genomes hashed ahead, where a refill drew them, so far.
  std::int64_t hashesAhead() const { return hashes_ahead_; }
  // The refills whose children were run ahead, in the refill's fork, so far.
  std::int64_t refillsRunAhead() const { return refills_run_ahead_; }
  // The evaluations that found their turtles run ahead and only marked them, so far.
  std::int64_t evaluationsDoneAhead() const { return evaluations_done_ahead_; }

 private:
  // Each worker on cache lines of its own: the counts that one writes after every turtle would
  // otherwise share a line with the runner that its neighbour reads (128 bytes, since processors
  // fetch lines in pairs).
  struct alignas(128) Worker {
    Runner runner;
    Scorer scorer;
    EvaluationCounts counts;
    std::int64_t busy_ns = 0;  // spent evaluating since the last join
  };

  // Runs `work` on the arena's threads, the workers woken for it and sent back to rest after.
  template <typename Work>
  void shareOut(const Work& work);
  // The expected work below which it stays on the calling thread, in nanoseconds.
  double serialBelowNs() const;
  // Evaluates `pending` in order on the calling thread, and learns from the time it took.
  void evaluateHere(RunState& run, std::span<Turtle* const> pending);
  // The worker of the calling thread's slot, made at its first use.
  Worker& slotWorker(RunState& run);
  // Adds the workers' counts since the last join to `counts`, settles their watches, and learns
  // what a run cost from the time they took.
  void gatherWorkers(EvaluationCounts& counts);
  // Keeps the failure of the turtle at `index` when it comes before any kept one.
  void keepFailure(std::size_t index, std::exception_ptr failure);
  // Draws job q of `jobs` into outcomes[q], timed, keeping its failure.
  void drawOneJob(std::span<const LaneJob> jobs, bool narrow, std::span<LaneOutcome> outcomes,
                  std::size_t q);
  // Whether the refill being drawn runs its children ahead.
  bool runsAhead() const;
  // Draws the jobs of a refill and runs their children ahead, in one fork.
  void drawAndRunAhead(std::span<const LaneJob> jobs, bool narrow, std::span<LaneOutcome> outcomes);
  // Runs the job's children that are not clones of their parents ahead.
  void runJobAhead(RunState& run, const LaneJob& job);
  // Hashes every genome, on the threads when there are enough of them.
  void hashNow(std::span<const Genome* const> genomes, std::span<std::uint64_t> hashes);
  // Finishes the evaluation of `pending` from the runs ahead; false, with nothing done, when
  // those runs were not of these turtles. A failure met ahead is raised here.
  bool finishRunsAhead(RunState& run, std::span<Turtle* const> pending);

  int threads_;
  RunState* attached_ = nullptr;
  std::int64_t serial_below_ns_;
  // What one run and score, and one draw, took on one thread the last time; none before then.
  std::optional<double> ns_per_run_;
  std::optional<double> ns_per_draw_;
  std::optional<double> ns_per_hashed_word_;
  std::uint64_t draws_asked_ = 0;  // by the refill being drawn
  // The small evaluations and refills done on the calling thread, of which only some are timed.
  std::uint64_t small_evaluations_ = 0;
  std::uint64_t small_refills_ = 0;
  std::uint64_t small_hashes_ = 0;
  std::int64_t evaluations_shared_ = 0;
  std::int64_t refills_shared_ = 0;
  std::int64_t hashes_shared_ = 0;
  std::int64_t hashes_ahead_ = 0;
  std::int64_t refills_run_ahead_ = 0;
  std::int64_t evaluations_done_ahead_ = 0;
  bool started_ = false;  // whether the threads have run any work yet
  tbb::task_arena arena_;
  // Held between two shared pieces of work, so that the workers sleep until the next: left to
  // themselves, oneTBB's workers pause and yield for about a hundred yields after each join before
  // they sleep, longer than the calling thread's work between two joins, so that every worker
  // would keep a core busy through the whole run, taken from whatever else the machine runs. A
  // limit of one thread recalls them at once. The limit is the process's, so another run's threads
  // that work meanwhile work on their calling thread alone, to the same results.
  std::optional<tbb::global_control> resting_;
  std::vector<std::optional<Worker>> workers_;
  std::vector<std::int64_t> job_ns_;  // each lane job's time
  // Each slot's room to widen 16-bit words for their hash, and the calling thread's outside.
  std::vector<std::vector<std::uint32_t>> wide_words_;
  std::vector<std::uint32_t> own_wide_words_;
  std::mutex memory_lock_;  // held while a worker's watch draws on or returns to the run's
  std::mutex failure_mutex_;
  std::size_t failed_at_ = 0;
  std::exception_ptr failure_;
  // The runs ahead: the refill's children run, flagged by child and listed in population order,
  // their work, the first failure met, and whether the next evaluation is still to take them.
  std::int64_t last_run_ahead_ = INT64_MAX;
  std::vector<std::uint8_t> ran_ahead_;
  std::vector<Turtle*> ahead_;
  EvaluationCounts ahead_counts_;
  std::size_t ahead_failed_at_ = 0;
  std::exception_ptr ahead_failure_;
  bool ahead_waiting_ = false;
  // The census's hashes made ahead: whether this refill makes them, whether the census counted
  // since the last refill, each child's hash, flagged by child, and the refill's children's
  // genomes with their hash, sorted, until the next count takes them; and the room for the
  // genomes that a count finds there none for.
  bool hashes_wanted_ = false;
  bool counted_since_refill_ = false;
  std::vector<std::uint8_t> hashed_;
  std::vector<std::uint64_t> child_hashes_;
  std::vector<std::pair<const Genome*, std::uint64_t>> hashed_ahead_;
  std::vector<const Genome*> missing_;
  std::vector<std::size_t> missing_at_;
  std::vector<std::uint64_t> missing_hashes_;
};

}  // namespace turtles::lab
