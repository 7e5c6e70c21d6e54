#include "select.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/random.hpp"

namespace turtles {
namespace {

Population withScores(const std::vector<std::int64_t>& scores) {
  Population turtles;
  for (std::int64_t score : scores) {
    turtles.push_back(std::make_shared<Turtle>());
    turtles.back()->score = score;
  }
  return turtles;
}

// The first seed whose float draws let exactly the positions in `pattern` survive at p = 0.51.
std::int64_t seedForPattern(const std::vector<bool>& pattern) {
  for (std::int64_t seed = 1;; ++seed) {
    randomize(seed);
    bool matches = true;
    for (bool survives : pattern) matches = matches && ((0.51 > rand(1.0)) == survives);
    if (matches) return seed;
  }
}

TEST(SelectTest, SurvivalProbabilityRisesWithTheScoreAboveTheMean) {
  struct Case {
    std::int64_t d;
    double low, high;
  };
  const Case kCases[] = {
      {0, 0.51, 0.51},        {10, 0.696, 0.697},
      {-10, 0.3238, 0.3239},  {50, 0.982, 0.983},
      {-50, 0.0376, 0.0377},  {100, 0.99967, 0.99968},
      {-100, 0.0203, 0.0204}, {-100000, 0.02, 0.02},
      {9000, 1.0, 1.0},       {std::numeric_limits<std::int64_t>::max() / 2, 1.0, 1.0},
  };
  for (const Case& c : kCases) {
    const double p = survivalProbability(c.d);
    EXPECT_GE(p, c.low) << c.d;
    EXPECT_LE(p, c.high) << c.d;
  }
  // From 467 points above the mean a turtle beats every draw, at most 1 − 2^−52.
  EXPECT_GT(survivalProbability(467), 1.0 - 0x1p-52);
  EXPECT_LE(survivalProbability(400), 1.0 - 0x1p-52);
}

TEST(SelectTest, DroppedTurtlesAreReplacedByTheLastOne) {
  // Sorted A … E with A, C and E surviving leaves A, E, C.
  randomize(seedForPattern({true, false, true, false, true}));
  Population turtles = withScores({0, 0, 0, 0, 0});
  const Population sorted = turtles;
  select(turtles, Input{});
  EXPECT_EQ(turtles, (Population{sorted[0], sorted[4], sorted[2]}));
}

TEST(SelectTest, SortsBestFirstBeforeDrawing) {
  // With every turtle surviving the result is the stable sorted order.
  randomize(1);
  Population turtles = withScores({10, 20000, 3, 20000, -4});
  const Population before = turtles;
  // Turtles far above the mean always survive; the others may not, so lift everyone.
  for (const TurtleRef& turtle : turtles) turtle->score += 100000;
  turtles.push_back(std::make_shared<Turtle>());
  turtles.back()->score = -10000000;  // drags the mean far down
  randomize(1);
  select(turtles, Input{});
  ASSERT_GE(turtles.size(), 5U);
  EXPECT_EQ((Population(turtles.begin(), turtles.begin() + 5)),
            (Population{before[1], before[3], before[0], before[2], before[4]}));
}

TEST(SelectTest, DrawsOneFloatPerTurtle) {
  for (std::size_t n : {1U, 7U, 100U}) {
    randomize(11);
    Population turtles = withScores(std::vector<std::int64_t>(n, 3));
    select(turtles, Input{});
    Rand expected = initRand(11);
    for (std::size_t k = 0; k < n; ++k) next(expected);
    EXPECT_EQ(state, expected) << n;
  }
}

TEST(SelectTest, EveryTurtleCanDie) {
  randomize(seedForPattern({false, false, false}));
  Population turtles = withScores({5, 5, 5});
  select(turtles, Input{});
  EXPECT_TRUE(turtles.empty());
}

}  // namespace
}  // namespace turtles
