#include "statistics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace turtles {
namespace {

// The report's lines are checked in display_test; here what only a record of them needs: the
// count of distinct scores beyond the ten notable turtles, and the order the sort leaves.
TEST(StatisticsTest, DistinctScoresAndTheStableBestFirstOrder) {
  struct Case {
    std::vector<std::int64_t> scores;
    std::int64_t distinct;
    std::size_t notable;
  };
  std::vector<std::int64_t> ascending(100);
  for (std::size_t k = 0; k < ascending.size(); ++k) ascending[k] = static_cast<std::int64_t>(k);
  for (const Case& c : std::vector<Case>{{{5, 8, 8}, 2, 2},
                                         {{3, 9, 0, 7, 5, 9, 7, 1, 7, 3}, 6, 6},
                                         {std::vector<std::int64_t>(100, 5), 1, 1},
                                         {ascending, 100, 10},
                                         {{-3, -1, -2, -1}, 3, 3}}) {
    Population turtles;
    for (std::size_t k = 0; k < c.scores.size(); ++k) {
      auto turtle = std::make_shared<Turtle>();
      turtle->score = c.scores[k];
      turtle->steps = static_cast<std::int64_t>(k);  // the entry position, to see the order
      turtles.push_back(turtle);
    }
    Input input;
    input.population = static_cast<std::int64_t>(turtles.size());
    const PopulationStatistics stats = populationStatistics(turtles, input);
    EXPECT_EQ(stats.distinct_scores, c.distinct);
    EXPECT_EQ(stats.notable.size(), c.notable);
    EXPECT_EQ(stats.population, c.scores.size());
    for (std::size_t k = 1; k < turtles.size(); ++k) {
      const Turtle& before = *turtles[k - 1];
      const Turtle& after = *turtles[k];
      EXPECT_TRUE(before.score > after.score ||
                  (before.score == after.score && before.steps < after.steps));
    }
    for (const std::int64_t position : stats.notable) {
      const auto p = static_cast<std::size_t>(position);
      EXPECT_TRUE(p == 0 || turtles[p - 1]->score != turtles[p]->score);
    }
    EXPECT_EQ(stats.top_steps, turtles.front()->steps);
  }
}

}  // namespace
}  // namespace turtles
