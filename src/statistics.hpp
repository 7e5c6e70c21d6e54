// The statistics of one generation's population, as the report prints them: computed here once,
// for the report and for anything else that records them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "input_type.hpp"
#include "rank.hpp"
#include "turtle_type.hpp"

namespace turtles {

// The report's nine percentile scores, and at most this many notable turtles.
inline constexpr int kPercentileCount = 9;
inline constexpr std::size_t kMaxNotable = 10;

// What the report says about a scored population.
struct PopulationStatistics {
  std::size_t population = 0;
  double mean_score = 0.0;
  double mean_steps = 0.0;
  double sd_score = 0.0;  // the population's standard deviation of the score
  std::int64_t top_score = 0;
  std::int64_t top_steps = 0;
  std::array<std::int64_t, kPercentileCount> percentiles{};  // scores at 10 %, 20 %, … 90 %
  std::vector<std::int64_t> notable;  // positions in the sorted population, best first
  std::int64_t distinct_scores = 0;
};

// The statistics of a non-empty population that has been run and scored. Sorts it best first in
// place (stably, as selection does), so that the best turtle stands first and the notable
// positions index it. The sums are exact; the squares of the deviation add up in the
// population's order before the sort.
PopulationStatistics populationStatistics(Population& turtles, const Input& input);

// The same, sorting in space kept from one call to the next.
PopulationStatistics populationStatistics(Population& turtles, const Input& input,
                                          SortBuffers& sort_space);

}  // namespace turtles
