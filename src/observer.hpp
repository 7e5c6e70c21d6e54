// What watches a run: observers called at the fixed points of every generation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "run_outcome.hpp"

namespace turtles {

class RunState;

// A watcher of a run's generations: the report, and whatever records a run. An observer reads
// what it is shown and draws nothing from the random stream, so a run is the same run with any
// observers or none. Each point does nothing unless overridden.
class GenerationObserver {
 public:
  virtual ~GenerationObserver() = default;

  // Every turtle of generation g has been run and scored; the population stands in population
  // order. The observer may sort it best first, stably, as the report does: selection sorts it so
  // anyway. It changes nothing else.
  virtual void scored(RunState& /*run*/, std::int64_t /*g*/) {}

  // Selection of generation g has kept the survivors, first in run.turtles() in their ranked order,
  // and handed the dropped turtles to run.spare(). With no survivor the run then ends.
  virtual void selected(const RunState& /*run*/, std::int64_t /*g*/) {}

  // The refill of generation g has appended the children after the `survivors` first turtles:
  // child k stands at survivors + k, and parents[k] is the index of its parent.
  virtual void refilled(const RunState& /*run*/, std::int64_t /*g*/, std::size_t /*survivors*/,
                        std::span<const std::size_t> /*parents*/) {}

  // Generation g is done and counted: run.generation() is g + 1. Only the run's own loop
  // (stepGeneration) counts generations, so only a run stepped by it shows this point; it is
  // where the lab's outputs, checkpoints and progress follow the run, and where a stop rule may
  // ask for the run's end (run.requestEnd); it changes nothing else.
  virtual void finished(RunState& /*run*/, std::int64_t /*g*/) {}

  // The run has ended with `outcome` after generation g, the last one it ran (the one before its
  // first when it ran none): shown once, for a population that died out before the failure that
  // ends the program, for any other outcome by the host that ended the run.
  virtual void ended(const RunState& /*run*/, std::int64_t /*g*/, RunOutcome /*outcome*/) {}
};

}  // namespace turtles
