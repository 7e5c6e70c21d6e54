#include "select.hpp"

#include <cmath>

#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "turtle.hpp"

namespace turtles {

double survivalProbability(std::int64_t d) {
  constexpr double kSteepness = 0.08;
  constexpr double kScale = 0.98;
  constexpr double kFloor = 0.02;
  const double x = std::exp(static_cast<double>(d) * kSteepness);
  // Far above the mean the exponential overflows and the logistic form would give inf / inf.
  if (std::isinf(x)) return 1.0;
  return (kScale * x) / (x + 1.0) + kFloor;
}

void select(Population& turtles, const Input& /*input*/) {
  sortTurtles(turtles);
  std::int64_t sum = 0;
  for (const TurtleRef& turtle : turtles) sum = checkedAdd(sum, turtle->score);
  const std::int64_t mean = checkedDiv(sum, static_cast<std::int64_t>(turtles.size()));

  // A flag per position stands for "is in the survivor list"; it moves with its turtle.
  std::vector<std::uint8_t> survives(turtles.size());
  for (std::size_t k = 0; k < turtles.size(); ++k) {
    const double p = survivalProbability(checkedSub(turtles[k]->score, mean));
    survives[k] = p > rand(1.0) ? 1 : 0;
  }
  std::size_t j = 0;
  while (j < turtles.size()) {
    if (survives[j] != 0) {
      ++j;
      continue;
    }
    turtles[j] = std::move(turtles.back());
    survives[j] = survives[turtles.size() - 1];
    turtles.pop_back();
    survives.pop_back();
  }
}

}  // namespace turtles
