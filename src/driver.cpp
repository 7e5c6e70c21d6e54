#include "driver.hpp"

#include <time.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "config.hpp"
#include "display.hpp"
#include "refill.hpp"
#include "runtime/failure.hpp"
#include "runtime/memory.hpp"
#include "runtime/random.hpp"
#include "score.hpp"
#include "select.hpp"
#include "turtle.hpp"

namespace turtles {

namespace {

constexpr std::int64_t kReportEvery = 500;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::string_view kExtinctionMessage = "no turtle survived selection in generation ";

double clockSeconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / static_cast<double>(kNanosecondsPerSecond);
}

}  // namespace

double threadCpuSeconds() {
  return clockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

double processCpuSeconds() {
  return clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

std::int64_t clockSeed() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return checkedAdd(checkedMul(now.tv_sec, kNanosecondsPerSecond), now.tv_nsec);
}

namespace {

// The map, its cell table and the report's three hotmaps: a byte, a byte and eight bytes a cell
// each.
std::size_t mapBytes(const Input& input) {
  const auto side = static_cast<std::size_t>(input.size) + 1;
  constexpr std::size_t kBytesPerCell = 1 + 1 + 3 * 8;
  return saturatingProduct(saturatingProduct(side, side), kBytesPerCell);
}

// The first population: every turtle's genome, its record and the population's reference to it,
// with room for the shared count and the allocator's own bookkeeping.
std::size_t populationBytes(const Input& input) {
  const std::size_t genome =
      saturatingProduct(std::size_t{1} << (input.bits - 3), Genome::bytesPerWord(input.bits));
  constexpr std::size_t kRecordBytes = sizeof(Turtle) + 2 * sizeof(TurtleRef) + 64;
  return saturatingProduct(static_cast<std::size_t>(input.population),
                           saturatingAdd(genome, kRecordBytes));
}

}  // namespace

RunState prepareRun(std::int64_t seed, const Input& input, const EvolutionParameters& parameters) {
  RunState run;
  run.seed_ = seed;
  run.map_seed_ = seed;
  run.input_ = input;
  run.parameters_ = parameters;
  randomize(seed);
  checkInput(input);
  requireMemory(mapBytes(input));
  run.map_ = generateMap(input);
  run.scorer_.emplace(run.map_);
  // The instruction set's name is resolved once, where the first new turtle would check it, and
  // before the genomes take memory; everything after takes the value.
  const InstructionSet set = checkInstructionSet(input);
  run.instruction_set_ = set;
  run.runner_.emplace(run.map_, input, set);
  requireMemory(populationBytes(input));
  run.turtles_.reserve(static_cast<std::size_t>(input.population));
  run.pending_.reserve(static_cast<std::size_t>(input.population));
  run.selector_ = Selector(parameters.selection);
  run.breeder_.emplace(input, set, kMostRefillLanes, parameters.mutation_rate);
  return run;
}

RunState startRun(std::int64_t seed, const Input& input, const EvolutionParameters& parameters) {
  RunState run = prepareRun(seed, input, parameters);
  drawFirstPopulation(run);
  return run;
}

void drawFirstPopulation(RunState& run) {
  for (std::int64_t k = 0; k < run.input().population; ++k) {
    run.turtles().push_back(genTurtle(run.instructionSet(), run.input().bits));
    run.work().genome_draws += run.turtles().back()->instructions.size();
  }
  run.startReportClock();
}

namespace {

// A child whose genome came out equal to its evaluated parent's (`same_genome`, as the refill
// found) takes over the parent's results, its walk a copy that the runner's watch counts; any
// other child of an evaluated parent remembers it until its run.
bool inheritResults(Turtle& child, const TurtleRef& parent_ref, bool same_genome,
                    MemoryWatch& memory) {
  const Turtle& parent = *parent_ref;
  child.parent.reset();
  if (!parent.evaluated) return false;
  if (!same_genome) {
    child.parent = parent_ref;
    return false;
  }
  adoptParentResults(child, parent, memory);
  return true;
}

}  // namespace

void evaluateInOrder(RunState& run, std::span<Turtle* const> pending) {
  EvaluationCounts counts;
  evaluateEach(pending, run.runner(), run.scorer(), run.input().lifetime, counts);
  run.work().add(counts);
}

void runAndScore(RunState& run) {
  std::vector<Turtle*>& pending = run.pending();
  pending.clear();
  for (const TurtleRef& turtle : run.turtles()) {
    // A survivor or a clone would walk the same walk again, to the same score.
    if (!turtle->evaluated) pending.push_back(turtle.get());
  }
  if (Evaluator* evaluator = run.evaluator()) {
    evaluator->evaluate(run, pending);
  } else {
    evaluateInOrder(run, pending);
  }
}

namespace {

// Refills the population with the children of its survivors, which stand first; returns their
// number.
std::size_t refill(RunState& run) {
  Population& turtles = run.turtles();
  WorkCounts& work = run.work();
  const std::size_t survivors = turtles.size();
  run.breeder().refill(turtles, static_cast<std::size_t>(run.input().population), run.spare());
  const std::vector<std::size_t>& parents = run.breeder().parents();
  const std::vector<std::uint8_t>& same_genomes = run.breeder().sameGenomes();
  for (std::size_t k = 0; k < parents.size(); ++k) {
    Turtle& child = *turtles[survivors + k];
    // A child evaluated already is a clone whose results the breeder's drawer took over where it
    // drew the child.
    if (child.evaluated ||
        inheritResults(child, turtles[parents[k]], same_genomes[k] != 0, run.runner().memory())) {
      ++work.clones;
    }
    const std::uint64_t genes = child.instructions.size();
    ++work.parent_draws;
    work.genome_draws += genes;
    work.gene_draws += genes;
  }
  return survivors;
}

}  // namespace

bool isReportGeneration(std::int64_t g) {
  return g % kReportEvery == 0;
}

std::string_view runOutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Running:
      return "running";
    case RunOutcome::Completed:
      return "completed";
    case RunOutcome::Extinct:
      return "extinct";
    case RunOutcome::Interrupted:
      return "interrupted";
    case RunOutcome::Failed:
      return "failed";
    case RunOutcome::Reached:
      return "reached";
    case RunOutcome::Stagnant:
      return "stagnant";
    case RunOutcome::TimeLimit:
      return "time-limit";
  }
  return "failed";
}

double RunState::takeReportSeconds() {
  const double now = threadCpuSeconds();
  const double seconds = now - last_report_time_;
  last_report_time_ = now;
  return seconds;
}

void RunState::startReportClock() {
  last_report_time_ = threadCpuSeconds();
}

void RunState::setParameters(const EvolutionParameters& parameters) {
  parameters_ = parameters;
  selector_.setCurve(parameters.selection);
  breeder_->setMutationRate(parameters.mutation_rate);
}

void RunState::moveTreasures(std::int64_t map_seed) {
  // The layout is drawn as start-up draws it, from a stream of its own.
  const Rand kept = state;
  randomize(map_seed);
  Map map = generateMap(input_);
  state = kept;
  map_ = std::move(map);
  map_seed_ = map_seed;
  scorer_.emplace(map_);
  runner_->moveTreasures(map_);
  for (const TurtleRef& turtle : turtles_) {
    turtle->evaluated = false;
    // A walk equal to its parent's no longer scores what the parent scored.
    turtle->parent.reset();
  }
  if (evaluator_ != nullptr) evaluator_->treasuresMoved(*this);
}

void RunState::end(std::int64_t g, RunOutcome outcome) {
  if (outcome_ != RunOutcome::Running || outcome == RunOutcome::Running) return;
  outcome_ = outcome;
  for (GenerationObserver* observer : observers_) observer->ended(*this, g, outcome);
}

void ReportObserver::scored(RunState& run, std::int64_t g) {
  if (!isReportGeneration(g)) return;
  const double seconds = run.takeReportSeconds();
  report_(g, run.seed(), run.input(), run.map(), run.turtles(), seconds);
}

void generation(RunState& run, std::int64_t g) {
  runAndScore(run);
  for (GenerationObserver* observer : run.observers()) observer->scored(run, g);

  run.work().selection_draws += run.turtles().size();
  run.selector().select(run.turtles(), run.spare());
  for (GenerationObserver* observer : run.observers()) observer->selected(run, g);
  if (run.turtles().empty() && run.input().population > 0) {
    run.end(g, RunOutcome::Extinct);
    raise(FailureKind::Defect, std::string(kExtinctionMessage) + std::to_string(g) + ".");
  }

  const std::size_t survivors = refill(run);
  for (GenerationObserver* observer : run.observers()) {
    observer->refilled(run, g, survivors, run.breeder().parents());
  }
  // The dropped turtles that no child took and nothing else holds go now, and their walks with
  // them.
  for (const TurtleRef& gone : run.spare()) {
    if (gone.use_count() == 1) run.runner().memory().give(walkBytes(*gone));
  }
  run.spare().clear();
}

void stepGeneration(RunState& run) {
  const std::int64_t g = run.generation();
  generation(run, g);
  run.setGeneration(checkedAdd(g, 1));
  for (GenerationObserver* observer : run.observers()) observer->finished(run, g);
}

RunOutcome stepGenerations(RunState& run, std::int64_t last, const StopCheck& stop) {
  while (run.generation() <= last) {
    if (stop && stop()) return RunOutcome::Interrupted;
    stepGeneration(run);
    if (run.requestedEnd() != RunOutcome::Running) return run.requestedEnd();
  }
  return RunOutcome::Completed;
}

int runMain(int argc, char** argv) {
  armFailureReporting();
  try {
    std::int64_t seed = clockSeed();
    if (argc > 1) seed = parseSeed(argv[1]);
    const Input input = loadInput("input.json");
    RunState run = startRun(seed, input);
    ReportObserver report(displayGeneration);
    run.addObserver(&report);
    // The generations end with the input, a signal or a failure (the counter's overflow at the
    // latest): no observer of the program asks for an end.
    stepGenerations(run, std::numeric_limits<std::int64_t>::max());
  } catch (const Failure& failure) {
    reportFailureAndExit(failure);
  }
  return 0;
}

}  // namespace turtles
