// The run object: one run's world, tools, population and counters, which every host of the
// generation loop steps (the program, the lab's run and resume, the Python module).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "evaluation.hpp"
#include "input_type.hpp"
#include "instruction_set.hpp"
#include "map_type.hpp"
#include "observer.hpp"
#include "parameters.hpp"
#include "refill.hpp"
#include "run_outcome.hpp"
#include "runner.hpp"
#include "score.hpp"
#include "select.hpp"
#include "turtle_type.hpp"
#include "work_counts.hpp"

namespace turtles {

class RunState;

// Seeds the random source, checks the configuration and builds the run's world and tools, without
// a population (driver).
RunState prepareRun(std::int64_t seed, const Input& input,
                    const EvolutionParameters& parameters = {});

// The process-wide values of one run. Its world (seed, configuration, map, instruction set) is set
// once at start-up; the population, the counters and the tools are the loop's to change, through
// the accessors below, each named for what it gives.
class RunState {
 public:
  RunState() = default;
  RunState(RunState&&) = default;
  RunState& operator=(RunState&&) = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  std::int64_t seed() const { return seed_; }
  const Input& input() const { return input_; }
  // The rules' own unless a tool set others.
  const EvolutionParameters& parameters() const { return parameters_; }
  const Map& map() const { return map_; }
  // The seed whose start-up layout the treasures have: the run's own until a tool moves them.
  std::int64_t mapSeed() const { return map_seed_; }
  InstructionSet instructionSet() const { return instruction_set_; }

  // Runs turtles on the map, and scores their walks.
  Runner& runner() { return *runner_; }
  const Runner& runner() const { return *runner_; }
  Scorer& scorer() { return *scorer_; }
  // Selects, in space kept from one generation to the next.
  Selector& selector() { return selector_; }
  // Draws the children of every refill.
  Breeder& breeder() { return *breeder_; }

  Population& turtles() { return turtles_; }
  const Population& turtles() const { return turtles_; }
  // The turtles dropped by the last selection, to be made into its children.
  Population& spare() { return spare_; }
  const Population& spare() const { return spare_; }
  // The turtles that the generation being run has still to evaluate, in population order.
  std::vector<Turtle*>& pending() { return pending_; }

  WorkCounts& work() { return work_; }
  const WorkCounts& work() const { return work_; }

  // The generation that the next step runs: the count of generations done.
  std::int64_t generation() const { return generation_; }
  void setGeneration(std::int64_t g) { generation_ = g; }

  // Called at the fixed points of every generation, in the order added; owned by whoever added
  // them.
  std::span<GenerationObserver* const> observers() const { return observers_; }
  void addObserver(GenerationObserver* observer) { observers_.push_back(observer); }
  void clearObservers() { observers_.clear(); }

  // Runs and scores each generation's new turtles; none runs them in order on this thread. Owned
  // by whoever sets it.
  Evaluator* evaluator() const { return evaluator_; }
  void setEvaluator(Evaluator* evaluator) { evaluator_ = evaluator; }

  // The thread CPU seconds since the previous report (or the start of the clock), which this call
  // now becomes.
  double takeReportSeconds();
  // Starts the report's CPU clock: where the first report after it counts from.
  void startReportClock();

  // An observer's request that the run end after the generation in progress with `outcome` (a
  // stop rule met); the loop ends the stretch there and the host ends the run. The first request
  // stands.
  void requestEnd(RunOutcome outcome) {
    if (requested_end_ == RunOutcome::Running) requested_end_ = outcome;
  }
  RunOutcome requestedEnd() const { return requested_end_; }

  // Running until end() is called.
  RunOutcome outcome() const { return outcome_; }
  // Runs the selections and refills from now on with `parameters`: a change that a tool schedules.
  void setParameters(const EvolutionParameters& parameters);
  // Moves the treasures to the layout that a run of `map_seed` and this configuration starts
  // with, for the generations from now on: a change of environment that a tool schedules. The
  // run's random stream goes on as without the move, and every turtle walks again on the new
  // layout (its results on the old one no longer hold).
  void moveTreasures(std::int64_t map_seed);

  // Ends the run with `outcome` after generation g (the last one run, or the one before the first
  // when none ran), and shows that to the observers; a run ends once, and a later call does
  // nothing.
  void end(std::int64_t g, RunOutcome outcome);

 private:
  friend RunState prepareRun(std::int64_t seed, const Input& input,
                             const EvolutionParameters& parameters);

  std::int64_t seed_ = 0;
  std::int64_t map_seed_ = 0;
  Input input_;
  EvolutionParameters parameters_;
  Map map_;
  InstructionSet instruction_set_ = InstructionSet::Anybit;  // resolved from input.instruction_set
  std::optional<Runner> runner_;
  std::optional<Scorer> scorer_;
  Selector selector_;
  std::optional<Breeder> breeder_;
  Population turtles_;
  Population spare_;
  double last_report_time_ = 0.0;  // thread CPU seconds at the previous report
  std::int64_t generation_ = 0;
  std::vector<GenerationObserver*> observers_;
  Evaluator* evaluator_ = nullptr;
  std::vector<Turtle*> pending_;
  WorkCounts work_;
  RunOutcome outcome_ = RunOutcome::Running;
  RunOutcome requested_end_ = RunOutcome::Running;
};

}  // namespace turtles
