// Evaluation: running and scoring the turtles of a generation that have not been run with their
// genome, on the calling thread or through an evaluator that a tool supplies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runner.hpp"
#include "runtime/memory.hpp"
#include "score.hpp"
#include "turtle_type.hpp"
#include "work_counts.hpp"

namespace turtles {

class RunState;

// Runs and scores one turtle that is not evaluated. It writes that turtle alone and reads only
// its evaluated parent besides, so turtles of one generation can be evaluated in any order and
// on any thread, each with a runner and scorer of its own.
void evaluateTurtle(Turtle& turtle, Runner& runner, Scorer& scorer, std::int64_t lifetime,
                    EvaluationCounts& counts);

// Runs and scores `turtle` as evaluateTurtle does once the turtle remembers `parent` (none when
// null), but leaves it unevaluated and remembering whatever it did: for a tool that runs a
// refill's children where they are drawn, ahead of the generation that evaluates them, whose
// records between the two must find the children as the refill left them. markEvaluated then
// finishes the evaluation that evaluateTurtle would have done.
void evaluateAhead(Turtle& turtle, const Turtle* parent, Runner& runner, Scorer& scorer,
                   std::int64_t lifetime, EvaluationCounts& counts);

// Marks a turtle that evaluateAhead ran, its genome unchanged since, as evaluateTurtle leaves it.
inline void markEvaluated(Turtle& turtle) {
  turtle.evaluated = true;
  turtle.parent.reset();
}

// Gives `child`, whose genome equals that of the evaluated `parent`, the parent's results, its
// walk a copy that `memory` counts.
inline void adoptParentResults(Turtle& child, const Turtle& parent, MemoryWatch& memory) {
  const std::size_t before = walkBytes(child);
  memory.expect((parent.path_x.size() + parent.path_y.size()) * sizeof(PathCoordinate));
  child.adoptResults(parent);
  memory.changed(before, walkBytes(child));
}

// Evaluates each turtle of `pending` in order, as evaluateTurtle does.
void evaluateEach(std::span<Turtle* const> pending, Runner& runner, Scorer& scorer,
                  std::int64_t lifetime, EvaluationCounts& counts);

// Evaluates the turtles that a generation has not run yet. Whatever it does, every turtle of
// `pending` ends evaluated exactly as evaluateInOrder (driver) would leave it, and run.work() gains
// the same counts; a failure is the one that evaluateInOrder would raise first.
class Evaluator {
 public:
  virtual ~Evaluator() = default;
  virtual void evaluate(RunState& run, std::span<Turtle* const> pending) = 0;
  // The run's treasures have moved: whatever was run or set up on the old layout is stale.
  virtual void treasuresMoved(RunState& /*run*/) {}
};

}  // namespace turtles
