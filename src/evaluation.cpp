#include "evaluation.hpp"

#include <memory>
#include <utility>

namespace turtles {

namespace {

// A run that ended early also executed the instruction of the step it did not count.
std::uint64_t executedInstructions(const Turtle& turtle, std::int64_t lifetime) {
  const bool ended_early = turtle.steps < lifetime;
  return static_cast<std::uint64_t>(turtle.steps) + (ended_early ? 1U : 0U);
}

// The score of a turtle's new walk: its parent's when the walk is the parent's own.
std::int64_t scoreAgainst(const Turtle& turtle, const Turtle* parent, Scorer& scorer,
                          EvaluationCounts& counts) {
  if (parent != nullptr && parent->evaluated && parent->steps == turtle.steps &&
      parent->path_x == turtle.path_x && parent->path_y == turtle.path_y) {
    ++counts.same_walks;
    return parent->score;
  }
  return scorer.scoreOf(turtle);
}

std::int64_t scoreOfWalk(Turtle& turtle, Scorer& scorer, EvaluationCounts& counts) {
  const std::shared_ptr<const Turtle> parent = std::exchange(turtle.parent, {}).lock();
  return scoreAgainst(turtle, parent.get(), scorer, counts);
}

}  // namespace

void evaluateTurtle(Turtle& turtle, Runner& runner, Scorer& scorer, std::int64_t lifetime,
                    EvaluationCounts& counts) {
  runner.run(turtle);
  turtle.score = scoreOfWalk(turtle, scorer, counts);
  turtle.evaluated = true;
  ++counts.runs;
  counts.instructions += executedInstructions(turtle, lifetime);
}

void evaluateAhead(Turtle& turtle, const Turtle* parent, Runner& runner, Scorer& scorer,
                   std::int64_t lifetime, EvaluationCounts& counts) {
  runner.run(turtle);
  turtle.score = scoreAgainst(turtle, parent, scorer, counts);
  ++counts.runs;
  counts.instructions += executedInstructions(turtle, lifetime);
}

// Beside evaluateTurtle, so that its loop inlines each turtle's evaluation.
void evaluateEach(std::span<Turtle* const> pending, Runner& runner, Scorer& scorer,
                  std::int64_t lifetime, EvaluationCounts& counts) {
  for (Turtle* turtle : pending) evaluateTurtle(*turtle, runner, scorer, lifetime, counts);
}

}  // namespace turtles
