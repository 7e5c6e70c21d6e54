#include "rank.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace turtles {
namespace {

TEST(RankTest, SortingKeepsTheOrderOfEqualScores) {
  Population turtles;
  for (std::int64_t score : {1, 5, 3, 5, 1, 3}) {
    turtles.push_back(std::make_shared<Turtle>());
    turtles.back()->score = score;
  }
  const Population before = turtles;
  sortTurtles(turtles);
  EXPECT_EQ(turtles,
            (Population{before[1], before[3], before[2], before[5], before[0], before[4]}));
}

}  // namespace
}  // namespace turtles
