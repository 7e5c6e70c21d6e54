#include "statistics.hpp"

#include <cmath>

#include "runtime/failure.hpp"

namespace turtles {

PopulationStatistics populationStatistics(Population& turtles, const Input& input) {
  SortBuffers sort_space;
  return populationStatistics(turtles, input, sort_space);
}

PopulationStatistics populationStatistics(Population& turtles, const Input& input,
                                          SortBuffers& sort_space) {
  // The driver refuses a population below 1; the statistics and the best turtle need one.
  if (turtles.empty()) raise(FailureKind::Defect, "the population is empty.");
  PopulationStatistics stats;
  stats.population = turtles.size();

  const auto n = static_cast<double>(turtles.size());
  std::int64_t score_sum = 0;
  std::int64_t steps_sum = 0;
  for (const TurtleRef& turtle : turtles) {
    score_sum = checkedAdd(score_sum, turtle->score);
    steps_sum = checkedAdd(steps_sum, turtle->steps);
  }
  stats.mean_score = static_cast<double>(score_sum) / n;
  stats.mean_steps = static_cast<double>(steps_sum) / n;
  double squares = 0.0;
  for (const TurtleRef& turtle : turtles) {
    const double d = static_cast<double>(turtle->score) - stats.mean_score;
    squares += d * d;
  }
  stats.sd_score = std::sqrt(squares / n);

  sortTurtles(turtles, sort_space);
  stats.top_score = turtles.front()->score;
  stats.top_steps = turtles.front()->steps;

  // The step comes from the configured size, which equals the population after every refill.
  const std::int64_t step = checkedDiv(input.population, 10);
  for (int k = 1; k <= kPercentileCount; ++k) {
    stats.percentiles[static_cast<std::size_t>(k - 1)] =
        turtles[checkedIndex(checkedMul(step, k), turtles.size())]->score;
  }

  // The population is sorted, so the first turtle of each distinct score starts a run of equal
  // scores; the first ten such turtles are the notable ones.
  for (std::size_t k = 0; k < turtles.size(); ++k) {
    if (k > 0 && turtles[k]->score == turtles[k - 1]->score) continue;
    ++stats.distinct_scores;
    if (stats.notable.size() < kMaxNotable) stats.notable.push_back(static_cast<std::int64_t>(k));
  }
  return stats;
}

}  // namespace turtles
