// Evaluation: running and scoring the turtles of a generation that have not been run with their
// genome, on the calling thread or through an evaluator that a tool supplies.
#pragma once

#include <cstdint>
#include <span>

#include "runner.hpp"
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
};

}  // namespace turtles
