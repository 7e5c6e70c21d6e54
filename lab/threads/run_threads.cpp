#include "threads/run_threads.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "instruction_sets/any_bit.hpp"
#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "turtle.hpp"

namespace turtles::lab {

namespace {

// Turtles taken at a time by a thread: the longest single turtle is a small part of a
// generation, so small chunks balance the threads without a scheduling cost that shows.
constexpr std::size_t kChunk = 4;

// The turtles of a first generation evaluated in order to learn what a run costs.
constexpr std::size_t kSample = 16;

// Work small enough for the calling thread is timed once in this many times.
constexpr std::uint64_t kTimeSmallWorkEvery = 64;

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

namespace {

// The random state of the calling thread set to `start` for as long as it lives.
class RandomStateAt {
 public:
  explicit RandomStateAt(const Rand& start) : own_(state) { state = start; }
  ~RandomStateAt() { state = own_; }
  RandomStateAt(const RandomStateAt&) = delete;
  RandomStateAt& operator=(const RandomStateAt&) = delete;

 private:
  Rand own_;
};

// Draws the first population in `jobs` runs of consecutive turtles on `arena`'s threads; false,
// with the run's population and random state as they were, when a stretch of the stream was
// longer than its turtles' words.
bool drawFirstPopulationInJobs(RunState& run, std::size_t jobs, tbb::task_arena& arena) {
  const auto population = static_cast<std::size_t>(run.input().population);
  const std::uint64_t words = anybitGeometry(run.input().bits).length;
  const std::size_t per_job = population / jobs;
  const std::size_t extra = population % jobs;  // the first jobs' one turtle more
  std::vector<std::size_t> first(jobs + 1);
  for (std::size_t q = 0; q <= jobs; ++q) first[q] = q * per_job + std::min(q, extra);
  std::vector<Jump> jumps;
  for (std::size_t q = 1; q < jobs; ++q) jumps.push_back(jumpBy(first[q] * words));
  std::vector<Rand> starts(jobs);
  starts[0] = state;
  jumpEach(state, jumps, std::span(starts).subspan(1));
  std::vector<Rand> ends(jobs);
  run.turtles().resize(population);
  arena.execute([&] {
    tbb::parallel_for(
        std::size_t{0}, jobs,
        [&](std::size_t q) {
          const RandomStateAt at(starts[q]);
          for (std::size_t k = first[q]; k < first[q + 1]; ++k) {
            run.turtles()[k] = genTurtle(run.instructionSet(), run.input().bits);
          }
          ends[q] = state;
        },
        tbb::static_partitioner());
  });
  for (std::size_t q = 0; q + 1 < jobs; ++q) {
    if (ends[q] == starts[q + 1]) continue;
    run.turtles().clear();
    return false;
  }
  state = ends.back();
  run.work().genome_draws += population * words;
  return true;
}

}  // namespace

RunState startRunOnThreads(std::int64_t seed, const Input& input, int threads,
                           std::uint64_t least_draws_per_thread,
                           const EvolutionParameters& parameters) {
  RunState run = prepareRun(seed, input, parameters);
  const auto population = static_cast<std::size_t>(std::max<std::int64_t>(input.population, 0));
  const std::uint64_t draws = population * anybitGeometry(input.bits).length;
  const std::size_t jobs = std::min(
      {static_cast<std::size_t>(std::max(threads, 1)), population,
       static_cast<std::size_t>(draws / std::max<std::uint64_t>(least_draws_per_thread, 1))});
  // A word's draw that takes no step at all has no stretch to jump over.
  const bool steps = BoundedDraw(anybitGeometry(input.bits).word_mask).takesNoStep() == false;
  if (jobs > 1 && steps) {
    tbb::task_arena arena(static_cast<int>(jobs));
    if (drawFirstPopulationInJobs(run, jobs, arena)) {
      run.startReportClock();
      return run;
    }
    ++run.work().first_draw_fallbacks;
  }
  drawFirstPopulation(run);
  return run;
}

RunThreads::RunThreads(int threads, std::int64_t serial_below_ns)
    : threads_(std::max(threads, 1)),
      serial_below_ns_(serial_below_ns),
      arena_(threads_),
      workers_(static_cast<std::size_t>(threads_)),
      wide_words_(static_cast<std::size_t>(threads_)) {}

RunThreads::~RunThreads() {
  if (attached_ == nullptr) return;
  attached_->setEvaluator(nullptr);
  attached_->breeder().setDrawer(nullptr);
}

void RunThreads::attach(RunState& run) {
  attached_ = &run;
  run.setEvaluator(this);
  run.breeder().setDrawer(this);
}

namespace {

// What one unit cost when `units` took `busy_ns`; `known` when there were none.
std::optional<double> costPerUnit(std::uint64_t units, std::int64_t busy_ns,
                                  std::optional<double> known) {
  if (units == 0) return known;
  return static_cast<double>(busy_ns) / static_cast<double>(units);
}

}  // namespace

template <typename Work>
void RunThreads::shareOut(const Work& work) {
  const auto rest = [this] { resting_.emplace(tbb::global_control::max_allowed_parallelism, 1); };
  resting_.reset();
  try {
    arena_.execute(work);
  } catch (...) {
    rest();
    throw;
  }
  rest();
}

void RunThreads::evaluateHere(RunState& run, std::span<Turtle* const> pending) {
  const std::uint64_t runs_before = run.work().runs;
  const std::int64_t start = nowNs();
  evaluateInOrder(run, pending);
  ns_per_run_ = costPerUnit(run.work().runs - runs_before, nowNs() - start, ns_per_run_);
}

RunThreads::Worker& RunThreads::slotWorker(RunState& run) {
  // A slot is held by one thread at a time, and the arena has threads_ of them.
  const int slot = tbb::this_task_arena::current_thread_index();
  std::optional<Worker>& worker = workers_[checkedIndex(slot, workers_.size())];
  if (!worker) {
    // The workers' walks are the run's walks: each worker's watch draws on the run's.
    worker.emplace(
        Worker{Runner(run.map(), run.input(), run.instructionSet(),
                      std::make_shared<MemoryWatch>(run.runner().memory(), memory_lock_)),
               Scorer(run.map()),
               {}});
  }
  return *worker;
}

void RunThreads::treasuresMoved(RunState& run) {
  for (std::optional<Worker>& worker : workers_) {
    if (!worker) continue;
    worker->runner.moveTreasures(run.map());
    worker->scorer = Scorer(run.map());
  }
  // The children run ahead ran among the old treasures; they run again like every other turtle.
  ahead_waiting_ = false;
  ahead_counts_ = {};
  ahead_failure_ = nullptr;
}

void RunThreads::keepFailure(std::size_t index, std::exception_ptr failure) {
  const std::scoped_lock lock(failure_mutex_);
  if (failure_ != nullptr && failed_at_ <= index) return;
  failed_at_ = index;
  failure_ = std::move(failure);
}

void RunThreads::evaluate(RunState& run, std::span<Turtle* const> pending) {
  if (finishRunsAhead(run, pending)) return;
  if (threads_ == 1) {
    evaluateInOrder(run, pending);
    return;
  }
  if (!ns_per_run_) {
    // Nothing is known of this run's cost yet: a few turtles in order tell it, once a few before
    // them have warmed the runner up (its first runs touch its scratch space for the first time).
    const std::size_t warm_up = std::min(pending.size(), kSample);
    evaluateInOrder(run, pending.first(warm_up));
    pending = pending.subspan(warm_up);
    const std::size_t sample = std::min(pending.size(), kSample);
    evaluateHere(run, pending.first(sample));
    pending = pending.subspan(sample);
  }
  const double expected_ns = ns_per_run_.value_or(0.0) * static_cast<double>(pending.size());
  if (expected_ns < serialBelowNs()) {
    // Small work is timed now and then only: the clock would cost a small generation more than
    // the rate it keeps up to date is worth.
    if (++small_evaluations_ % kTimeSmallWorkEvery != 0) {
      evaluateInOrder(run, pending);
      return;
    }
    evaluateHere(run, pending);
    return;
  }
  ++evaluations_shared_;
  started_ = true;
  const std::int64_t lifetime = run.input().lifetime;
  shareOut([&] {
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
  gatherWorkers(total);
  if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
  run.work().add(total);
}

void RunThreads::gatherWorkers(EvaluationCounts& counts) {
  std::int64_t busy_ns = 0;
  const std::uint64_t runs_before = counts.runs;
  for (std::optional<Worker>& worker : workers_) {
    if (!worker) continue;
    worker->runner.memory().settle();
    counts += worker->counts;
    busy_ns += worker->busy_ns;
    worker->counts = {};
    worker->busy_ns = 0;
  }
  ns_per_run_ = costPerUnit(counts.runs - runs_before, busy_ns, ns_per_run_);
}

void RunThreads::refillBegins() {
  hashed_ahead_.clear();
  // A census that counted since the last refill counts every generation, as its statistics
  // rows come: this refill's children are hashed where they are drawn. One that counts at a
  // cadence finds them hashed only after a count, once a cadence, and hashes its others itself.
  hashes_wanted_ = std::exchange(counted_since_refill_, false);
}

std::size_t RunThreads::jobsFor(std::uint64_t draws) {
  draws_asked_ = draws;
  if (threads_ == 1) return 1;
  // Until a refill has been timed its cost is unknown: one job learns it, unless every refill is
  // to be shared.
  if (runsAhead()) {
    // The children's runs, which outweigh their draws many times over, decide; a child takes a
    // parent draw and two draws a word.
    const std::uint64_t children = draws / (1 + 2 * anybitGeometry(attached_->input().bits).length);
    const double expected_ns = *ns_per_run_ * static_cast<double>(children) +
                               ns_per_draw_.value_or(0.0) * static_cast<double>(draws);
    return expected_ns < serialBelowNs() ? 1 : static_cast<std::size_t>(threads_);
  }
  if (!ns_per_draw_) return serial_below_ns_ > 0 ? 1 : static_cast<std::size_t>(threads_);
  const double expected_ns = *ns_per_draw_ * static_cast<double>(draws);
  return expected_ns < serialBelowNs() ? 1 : static_cast<std::size_t>(threads_);
}

bool RunThreads::runsAhead() const {
  // Only a run attached to these threads evaluates through them, and its next generation is
  // known to come.
  return threads_ > 1 && attached_ != nullptr && attached_->evaluator() == this && ns_per_run_ &&
         attached_->generation() < last_run_ahead_;
}

void RunThreads::runJobAhead(RunState& run, const LaneJob& job) {
  const std::size_t begin = job.first[0];
  const std::size_t end = job.first[job.lanes - 1] + job.count[job.lanes - 1];
  const std::int64_t lifetime = run.input().lifetime;
  // The job's children in chunks, which its own thread takes first and idle threads take too.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(begin, end, kChunk),
      [&](const tbb::blocked_range<std::size_t>& chunk) {
        const std::int64_t start = nowNs();
        std::size_t c = chunk.begin();
        try {
          Worker& worker = slotWorker(run);
          for (; c < chunk.end(); ++c) {
            const std::size_t p = job.parents[c];
            // The parent as the population holds it: the refill draws from the run's survivors.
            if (p >= run.turtles().size() ||
                &run.turtles()[p]->instructions != job.parent_genomes[p]) {
              continue;
            }
            const Turtle& parent = *run.turtles()[p];
            if (hashes_wanted_) {
              const int slot = tbb::this_task_arena::current_thread_index();
              child_hashes_[c] = genomeHash(job.children[c]->instructions,
                                            wide_words_[checkedIndex(slot, wide_words_.size())]);
              hashed_[c] = 1;
            }
            if (job.same_genomes[c] != 0) {
              // A clone takes over its parent's results here, as the refill would; that is no
              // run ahead, and shows as the refill's own work.
              if (parent.evaluated)
                adoptParentResults(*job.children[c], parent, worker.runner.memory());
              continue;
            }
            evaluateAhead(*job.children[c], &parent, worker.runner, worker.scorer, lifetime,
                          worker.counts);
            ran_ahead_[c] = 1;
          }
          worker.busy_ns += nowNs() - start;
        } catch (...) {
          const std::scoped_lock lock(failure_mutex_);
          if (ahead_failure_ == nullptr || c < ahead_failed_at_) {
            ahead_failed_at_ = c;
            ahead_failure_ = std::current_exception();
          }
        }
      },
      tbb::simple_partitioner());
}

void RunThreads::drawAndRunAhead(std::span<const LaneJob> jobs, bool narrow,
                                 std::span<LaneOutcome> outcomes) {
  RunState& run = *attached_;
  const LaneJob& last = jobs.back();
  const std::size_t children = last.first[last.lanes - 1] + last.count[last.lanes - 1];
  ran_ahead_.assign(children, 0);
  ahead_.clear();
  hashed_ahead_.clear();
  if (hashes_wanted_) {
    hashed_.assign(children, 0);
    child_hashes_.resize(children);
  }
  ahead_waiting_ = false;
  ahead_counts_ = {};
  ahead_failure_ = nullptr;
  ++refills_shared_;
  ++refills_run_ahead_;
  started_ = true;
  shareOut([&] {
    tbb::parallel_for(
        std::size_t{0}, jobs.size(),
        [&](std::size_t q) {
          drawOneJob(jobs, narrow, outcomes, q);
          if (outcomes[q].drawn) runJobAhead(run, jobs[q]);
        },
        tbb::simple_partitioner());
  });
  gatherWorkers(ahead_counts_);
  const bool drawn = std::ranges::all_of(outcomes, [](const LaneOutcome& o) { return o.drawn; });
  if (!drawn || failure_ != nullptr) {
    // The refill is drawn again one child after another, and those children run in their
    // generation.
    ahead_counts_ = {};
    ahead_failure_ = nullptr;
    return;
  }
  for (std::size_t c = 0; c < children; ++c) {
    if (ran_ahead_[c] != 0) ahead_.push_back(last.children[c]);
  }
  if (hashes_wanted_) {
    for (std::size_t c = 0; c < children; ++c) {
      if (hashed_[c] != 0)
        hashed_ahead_.emplace_back(&last.children[c]->instructions, child_hashes_[c]);
    }
    std::ranges::sort(hashed_ahead_, std::ranges::less{},
                      &std::pair<const Genome*, std::uint64_t>::first);
  }
  ahead_waiting_ = true;
}

bool RunThreads::finishRunsAhead(RunState& run, std::span<Turtle* const> pending) {
  if (!std::exchange(ahead_waiting_, false)) return false;
  const EvaluationCounts counts = std::exchange(ahead_counts_, {});
  // The failure that a run ahead met is the one this generation's evaluation would meet: its
  // earlier turtles came to no harm, and the run ends with it.
  if (ahead_failure_ != nullptr) std::rethrow_exception(std::exchange(ahead_failure_, nullptr));
  if (!std::ranges::equal(pending, ahead_)) return false;
  // A turtle that forgot its results since, as a new genome makes it, walks again: a run leaves
  // a walk of at least its start.
  if (!std::ranges::all_of(pending, [](const Turtle* t) { return !t->path_x.empty(); })) {
    return false;
  }
  for (Turtle* turtle : pending) markEvaluated(*turtle);
  run.work().add(counts);
  ++evaluations_shared_;
  ++evaluations_done_ahead_;
  return true;
}

double RunThreads::serialBelowNs() const {
  const auto below = static_cast<double>(serial_below_ns_);
  return started_ ? below : below * kFirstStartFactor;
}

void RunThreads::drawOneJob(std::span<const LaneJob> jobs, bool narrow,
                            std::span<LaneOutcome> outcomes, std::size_t q) {
  const std::int64_t start = nowNs();
  try {
    outcomes[q].drawn = drawInLanes(jobs[q], narrow, outcomes[q].end);
  } catch (...) {
    keepFailure(q, std::current_exception());
  }
  job_ns_[q] = nowNs() - start;
}

void RunThreads::drawJobs(std::span<const LaneJob> jobs, bool narrow,
                          std::span<LaneOutcome> outcomes) {
  job_ns_.assign(jobs.size(), 0);
  auto drawJob = [&](std::size_t q) { drawOneJob(jobs, narrow, outcomes, q); };
  if (jobs.size() > 1 && runsAhead()) {
    drawAndRunAhead(jobs, narrow, outcomes);
  } else if (jobs.size() == 1) {
    if (ns_per_draw_ && ++small_refills_ % kTimeSmallWorkEvery != 0) {
      outcomes[0].drawn = drawInLanes(jobs[0], narrow, outcomes[0].end);
      return;
    }
    drawJob(0);
  } else {
    ++refills_shared_;
    started_ = true;
    shareOut([&] {
      tbb::parallel_for(std::size_t{0}, jobs.size(), drawJob, tbb::simple_partitioner());
    });
  }
  if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
  std::int64_t busy_ns = 0;
  for (const std::int64_t ns : job_ns_) busy_ns += ns;
  ns_per_draw_ = costPerUnit(draws_asked_, busy_ns, ns_per_draw_);
}

void RunThreads::hashAll(std::span<const Genome* const> genomes, std::span<std::uint64_t> hashes) {
  counted_since_refill_ = true;
  if (hashed_ahead_.empty()) {
    hashNow(genomes, hashes);
    return;
  }
  // The genomes hashed where they were drawn take their hash; the others are hashed now.
  missing_.clear();
  missing_at_.clear();
  for (std::size_t k = 0; k < genomes.size(); ++k) {
    const auto known = std::ranges::lower_bound(hashed_ahead_, genomes[k], std::ranges::less{},
                                                &std::pair<const Genome*, std::uint64_t>::first);
    if (known != hashed_ahead_.end() && known->first == genomes[k]) {
      hashes[k] = known->second;
    } else {
      missing_.push_back(genomes[k]);
      missing_at_.push_back(k);
    }
  }
  // Each is taken once: the next count's new genomes are the next refill's.
  hashed_ahead_.clear();
  ++hashes_ahead_;
  missing_hashes_.resize(missing_.size());
  hashNow(missing_, missing_hashes_);
  for (std::size_t m = 0; m < missing_.size(); ++m) hashes[missing_at_[m]] = missing_hashes_[m];
}

void RunThreads::hashNow(std::span<const Genome* const> genomes, std::span<std::uint64_t> hashes) {
  if (genomes.empty()) return;
  const std::uint64_t words = genomes.empty() ? 0 : genomes.size() * genomes.front()->size();
  if (threads_ > 1 && ns_per_hashed_word_ &&
      *ns_per_hashed_word_ * static_cast<double>(words) >= serialBelowNs()) {
    ++hashes_shared_;
    started_ = true;
    shareOut([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, genomes.size(), kChunk),
          [&](const tbb::blocked_range<std::size_t>& chunk) {
            const int slot = tbb::this_task_arena::current_thread_index();
            std::vector<std::uint32_t>& wide = wide_words_[checkedIndex(slot, wide_words_.size())];
            for (std::size_t k = chunk.begin(); k < chunk.end(); ++k) {
              hashes[k] = genomeHash(*genomes[k], wide);
            }
          },
          tbb::simple_partitioner());
    });
    return;
  }
  // As for small evaluations, the clock is read now and then only.
  const bool timed = !ns_per_hashed_word_ || ++small_hashes_ % kTimeSmallWorkEvery == 0;
  const std::int64_t start = timed ? nowNs() : 0;
  for (std::size_t k = 0; k < genomes.size(); ++k) {
    hashes[k] = genomeHash(*genomes[k], own_wide_words_);
  }
  if (timed) ns_per_hashed_word_ = costPerUnit(words, nowNs() - start, ns_per_hashed_word_);
}

}  // namespace turtles::lab
