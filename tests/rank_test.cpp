#include "rank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace turtles {
namespace {

Population withScores(const std::vector<std::int64_t>& scores) {
  Population turtles;
  for (const std::int64_t score : scores) {
    turtles.push_back(std::make_shared<Turtle>());
    turtles.back()->score = score;
  }
  return turtles;
}

TEST(RankTest, SortingKeepsTheOrderOfEqualScores) {
  Population turtles = withScores({1, 5, 3, 5, 1, 3});
  const Population before = turtles;
  sortTurtles(turtles);
  EXPECT_EQ(turtles,
            (Population{before[1], before[3], before[2], before[5], before[0], before[4]}));
}

// Each way of sorting (none for a population sorted already, counting for a narrow span of
// scores, comparing keys for a wide one) gives the stable best-first order and returns the scores
// in it. One space serves every case, as selection keeps it from one generation to the next.
TEST(RankTest, EveryWayOfSortingRanksStablyAndReturnsTheRankedScores) {
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string name;
    std::vector<std::int64_t> scores;
  };
  const Case kCases[] = {
      {"empty", {}},
      {"sorted already, with ties", {9, 9, 4, 0, 0, -3}},
      {"narrow span, counted", {1, 5, 3, 5, 1, 3, -2, 0}},
      {"a span of the whole range, by keys", {kLowest, 7, kHighest, 7, kLowest, 0}},
      {"a span just wider than counting takes", {0, 5000, 0, 2500, 5000}},
      {"one turtle", {42}},
  };
  SortBuffers buffers;
  for (const Case& c : kCases) {
    Population turtles = withScores(c.scores);
    Population expected = turtles;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const TurtleRef& a, const TurtleRef& b) { return a->score > b->score; });
    const std::span<const std::int64_t> ranked = sortTurtles(turtles, buffers);
    EXPECT_EQ(turtles, expected) << c.name;
    std::vector<std::int64_t> expected_scores;
    for (const TurtleRef& turtle : expected) expected_scores.push_back(turtle->score);
    EXPECT_EQ(std::vector<std::int64_t>(ranked.begin(), ranked.end()), expected_scores) << c.name;
  }
}

}  // namespace
}  // namespace turtles
