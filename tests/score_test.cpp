/*
 * Checks the points a walk earns against worked values, and that a walk leaving the playing area
 * is refused. Paths are written into the turtles by hand, so no genome runs. The first test goes
 * through score, which stores its result in the turtle; the second calls a Scorer directly, with
 * and without lanes.
 */
#include "score.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "failure_of.hpp"

namespace turtles {
namespace {

TEST(ScoreTest, WorkedValues) {
  struct Case {
    const char* name;
    std::vector<Location> treasures;
    std::vector<Location> path;
    std::int64_t steps;
    std::int64_t expected;
  };
  // The values fit 100·e^(−d/5) per treasure, d being the smallest x plus y distance to the path,
  // less one point per five full steps. Distances 2, 3 and 10 give 67.03 + 54.88 + 13.53 = 135.44,
  // so 135. Two at distance 1 give 163.7, so 163; truncating each would give 162.
  const std::vector<Case> kCases = {
      {"standing on all three treasures in 12 steps",
       {{1, 1}, {2, 1}, {3, 1}},
       {{1, 1}, {2, 1}, {3, 1}},
       12,
       298},
      {"two treasures at distance 1, truncated once", {{0, 0}, {4, 4}}, {{1, 0}, {4, 3}}, 4, 163},
      {"no treasures, 100 steps", {}, {{2, 2}}, 100, -20},
      {"no treasures, 4 steps", {}, {{2, 2}}, 4, 0},
      {"no treasures, 5 steps", {}, {{2, 2}}, 5, -1},
      {"distances 2, 3 and 10", {{0, 0}, {5, 5}, {9, 0}}, {{0, 2}, {3, 4}}, 0, 135},
      {"repeated visits change nothing",
       {{0, 0}, {4, 4}},
       {{1, 0}, {4, 3}, {1, 0}, {4, 3}, {0, 1}},
       4,
       163},
  };
  for (const Case& c : kCases) {
    Map map(11, std::vector<Tile>(11, Tile::Empty));
    for (const Location& cell : c.treasures) map[cell.y][cell.x] = Tile::Treasure;
    Turtle turtle;
    for (const Location& cell : c.path) {
      turtle.path_x.push_back(static_cast<PathCoordinate>(cell.x));
      turtle.path_y.push_back(static_cast<PathCoordinate>(cell.y));
    }
    turtle.steps = c.steps;
    score(turtle, map, Input{});
    EXPECT_EQ(turtle.score, c.expected) << c.name;
  }
}

// A walk with a cell outside the playing area is a defect, however the scorer measures it: one
// treasure (entry by entry), many treasures (distinct cells), or without lanes.
TEST(ScoreTest, AWalkOutsideThePlayingAreaIsRefused) {
  constexpr std::int64_t kSide = 20;  // the playing area is 0 … 19
  for (const std::size_t treasures : {std::size_t{1}, std::size_t{150}}) {
    // The map has one row and column more than the playing area, so x = 20 is a valid index and
    // must still be refused.
    Map map(kSide + 1, std::vector<Tile>(kSide + 1, Tile::Empty));
    for (std::size_t k = 0; k < treasures; ++k) map[k / kSide][k % kSide] = Tile::Treasure;
    for (const bool lanes : {true, false}) {
      // One scorer takes the three refused walks and then the valid one, so a refusal must leave
      // it usable.
      Scorer scorer(map, lanes);
      for (const Location& outside : {Location{kSide, 3}, Location{3, -1}, Location{-5, kSide}}) {
        Turtle turtle;
        turtle.path_x = {2, 3, static_cast<PathCoordinate>(outside.x), 4};
        turtle.path_y = {2, 2, static_cast<PathCoordinate>(outside.y), 4};
        EXPECT_TRUE(testing::failsWith([&] { scorer.scoreOf(turtle); }, FailureKind::RangeDefect))
            << treasures << " " << lanes << " " << outside.x;
      }
      Turtle inside;
      inside.path_x = {0, kSide - 1};
      inside.path_y = {kSide - 1, 0};
      EXPECT_FALSE(testing::failureOf([&] { scorer.scoreOf(inside); }).has_value());
    }
  }
}

}  // namespace
}  // namespace turtles
