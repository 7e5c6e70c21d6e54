// The driver: the run's process-wide values, start-up, the generation loop and the refill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "evaluation.hpp"
#include "input_type.hpp"
#include "instruction_set.hpp"
#include "map_type.hpp"
#include "observer.hpp"
#include "refill.hpp"
#include "run_state.hpp"
#include "runner.hpp"
#include "runtime/failure.hpp"
#include "score.hpp"
#include "select.hpp"
#include "turtle_type.hpp"
#include "work_counts.hpp"

namespace turtles {

// What a report does with a scored population: displayGeneration in the program, anything in
// tests.
using ReportFunction =
    std::function<void(std::int64_t generation, std::int64_t seed, const Input& input,
                       const Map& map, Population& turtles, double seconds)>;

// The thread's CPU time in seconds.
double threadCpuSeconds();

// The CPU time of the whole process, every thread's, in seconds.
double processCpuSeconds();

// The default seed: the wall clock in nanoseconds since the Unix epoch.
std::int64_t clockSeed();

// Seeds the random source, checks the configuration, builds the map and the first population.
RunState startRun(std::int64_t seed, const Input& input);

// The same start-up without the first population: the run's world and tools, for a run whose
// population and random state come from elsewhere (a run resumed from a record of its state).
RunState prepareRun(std::int64_t seed, const Input& input);

// The rest of startRun after prepareRun: the first population, drawn turtle after turtle, and
// the clock that the first report's CPU time counts from.
void drawFirstPopulation(RunState& run);

// Runs generation g: runs and scores every turtle, selects, refills, and shows each of these
// points to the run's observers. This is the one generation loop: the program and every tool
// that records a run step through it. A population that dies out ends the run as Extinct
// (observers are shown it) and raises the program's failure.
void generation(RunState& run, std::int64_t g);

// Runs generation run.generation(), then counts it done and shows the observers that it is.
void stepGeneration(RunState& run);

// Asked before each generation of a stretch whether to stop there.
using StopCheck = std::function<bool()>;

// The one loop that every host steps: generations from run.generation() to `last`, each by
// stepGeneration. Returns why the stretch ended: Completed once `last` is done, Interrupted when
// `stop` said so before a generation, or the outcome that an observer requested (a stop rule
// met). It ends no run: the host does, as it ends stretches on terms of its own. A population
// that dies out raises the program's failure, as generation() does.
RunOutcome stepGenerations(RunState& run, std::int64_t last, const StopCheck& stop = {});

// Evaluates `pending` in order with the run's own runner and scorer, counting into run.work(): what
// a generation does without an evaluator, and what an evaluator is held to.
void evaluateInOrder(RunState& run, std::span<Turtle* const> pending);

// Runs and scores every turtle that has not been run with its genome: the first thing a
// generation does. Drawing nothing, it may also be done ahead, between generations, to look at
// the scores that the next generation will select by; that generation then finds it done.
void runAndScore(RunState& run);

// True for the generations that the program reports: every 500th, from 0.
bool isReportGeneration(std::int64_t g);

// The report as an observer: at every 500th generation, once its turtles are scored, it takes
// the CPU seconds since the previous report and hands the population to its function.
class ReportObserver : public GenerationObserver {
 public:
  explicit ReportObserver(ReportFunction report) : report_(std::move(report)) {}
  void scored(RunState& run, std::int64_t g) override;

 private:
  ReportFunction report_;
};

// The whole program: start-up from the arguments and input.json, then generations forever.
// Returns only through a failure report or a signal.
int runMain(int argc, char** argv);

}  // namespace turtles
