/*
 * Builds small genomes by hand, runs them through execute on little square maps and checks what
 * the run leaves in the Turtle: path, step count, final position, score and treasure flags. The
 * genome and map come from the shared fixture helpers, and runInput supplies the size and
 * lifetime. Expected paths start at the cell size / 2 in both coordinates, so size 9 starts at (4,
 * 4) and size 0 at (0, 0). One test needs no run and checks the ordering of two turtles by score
 * alone.
 */
#include "turtle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "failure_of.hpp"
#include "run_fixture.hpp"
#include "runner.hpp"

namespace turtles {
namespace {

using testing::genome;
using testing::incWord;
using testing::jumpTo;
using testing::kDown;
using testing::kLeft;
using testing::kRight;
using testing::kUp;
using testing::mapWith;
using testing::pathOf;
using testing::runInput;
using testing::xorWord;

TEST(ExecuteTest, RunsEndTheirThreeWays) {
  struct Case {
    const char* name;
    std::int64_t size;
    std::int64_t lifetime;
    std::vector<Location> treasures;
    std::vector<std::uint32_t> head;
    // Holds the start cell and then one entry per move that stays on the map; steps that do not
    // move, such as Inc or a jump, add none.
    std::vector<Location> path;
    // The step that ends a run early is not counted: four moves left from (3, 3) at size 7 give 3,
    // and reaching the last treasure in the 7th step gives 6. A run stopped by its lifetime counts
    // every step.
    std::int64_t steps;
    // Differs from the end of the path only when the turtle walks off: x and y then hold the
    // outside cell, such as (-1, 3), while the path stops at (0, 3).
    Location last;
  };
  const std::vector<Case> kCases = {
      {"lifetime 0 runs nothing", 9, 0, {}, {kRight}, {{4, 4}}, 0, {4, 4}},
      {"negative lifetime runs nothing", 9, -5, {}, {kRight}, {{4, 4}}, 0, {4, 4}},
      {"a jump to itself uses the lifetime", 9, 50, {}, {jumpTo(0)}, {{4, 4}}, 50, {4, 4}},
      {"leaving the map in the 4th step",
       7,
       100,
       {},
       {kLeft, kLeft, kLeft, kLeft},
       {{3, 3}, {2, 3}, {1, 3}, {0, 3}},
       3,
       {-1, 3}},
      {"the last treasure in the 7th step",
       15,
       100,
       {{9, 7}, {14, 7}},
       {kRight, kRight, kRight, kRight, kRight, kRight, kRight, kRight},
       {{7, 7}, {8, 7}, {9, 7}, {10, 7}, {11, 7}, {12, 7}, {13, 7}, {14, 7}},
       6,
       {14, 7}},
      {"a treasure on the start cell ends the run only when entered again",
       5,
       100,
       {{2, 2}},
       {kRight, kLeft},
       {{2, 2}, {3, 2}, {2, 2}},
       1,
       {2, 2}},
      {"without treasures only the lifetime or the edge ends a run",
       9,
       10,
       {},
       {kRight, incWord(31), kLeft, jumpTo(3)},
       {{4, 4}, {5, 4}, {4, 4}},
       10,
       {4, 4}},
      {"size 0 leaves the map at once", 0, 10, {}, {kDown}, {{0, 0}}, 0, {0, 1}},
      {"the lifetime can end on the step that finds a treasure",
       9,
       2,
       {{6, 4}, {0, 0}},
       {kRight, kRight, kRight},
       {{4, 4}, {5, 4}, {6, 4}},
       2,
       {6, 4}},
  };
  for (const Case& c : kCases) {
    Turtle turtle;
    turtle.instructions = genome(c.head);
    // A stale score that execute must clear, even when the lifetime allows no step.
    turtle.score = 77;
    const Map map = mapWith(std::max<std::int64_t>(c.size, 0), c.treasures);
    execute(turtle, map, runInput(c.size, c.lifetime));
    EXPECT_EQ(pathOf(turtle), c.path) << c.name;
    EXPECT_EQ(turtle.steps, c.steps) << c.name;
    EXPECT_EQ((Location{turtle.x, turtle.y}), c.last) << c.name;
    EXPECT_EQ(turtle.score, 0) << c.name;
    // One flag per treasure is expected whether or not it was reached, and also after a run of no
    // steps.
    EXPECT_EQ(turtle.found_treasures.size(), c.treasures.size()) << c.name;
  }
}

TEST(ExecuteTest, FlagsRecordTheTreasuresReached) {
  Turtle turtle;
  turtle.instructions = genome({kRight, kRight, kDown, kDown});
  // Given out of row order on purpose: flags kept in the order given here would read 0, 1, 0, 1.
  const Map map = mapWith(9, {{0, 0}, {6, 4}, {8, 8}, {6, 6}});
  execute(turtle, map, runInput(9, 4));
  // The list is in row order: (0, 0), (6, 4), (6, 6), (8, 8).
  EXPECT_EQ(turtle.found_treasures, (std::vector<std::uint8_t>{0, 1, 1, 0}));
}

TEST(ExecuteTest, TheGenomeIsRestoredAfterARunThatRewroteIt) {
  // Xor and Inc rewrite words 0, 5 and 31, and word 0 rewrites itself on its first run.
  const Genome before = genome({xorWord(0), 5, incWord(31), incWord(5), kRight, jumpTo(0)});
  Turtle turtle;
  turtle.instructions = before;
  const Map map = mapWith(20, {});
  execute(turtle, map, runInput(20, 40));
  EXPECT_EQ(turtle.instructions.words(), before.words());
  // Shows the turtle moved, so the run got past the rewriting words and the comparison above is
  // not met by a run that did nothing.
  EXPECT_GT(turtle.path_x.size(), 1U);
}

TEST(ExecuteTest, ASecondRunResetsTheFirstOnesResults) {
  Turtle turtle;
  turtle.instructions = genome({kRight, kRight});
  const Map map = mapWith(9, {{5, 4}});
  const Input input = runInput(9, 5);
  execute(turtle, map, input);
  // A copy by value, since the second run overwrites the turtle. The treasure at (5, 4) ends each
  // run in its first step, so a path or flag left over would show.
  const Turtle first = turtle;
  execute(turtle, map, input);
  EXPECT_EQ(pathOf(turtle), pathOf(first));
  EXPECT_EQ(turtle.found_treasures, first.found_treasures);
  EXPECT_EQ(turtle.steps, first.steps);
}

// The name is looked at by the instruction that runs: a run of no step names no set, and the
// first step of any other run fails on an unknown one.
TEST(ExecuteTest, AnUnknownInstructionSetFailsAtTheFirstInstruction) {
  const Map map = mapWith(9, {});
  for (const std::int64_t lifetime : {0, -3, 1, 50}) {
    Input input = runInput(9, lifetime);
    input.instruction_set = "Anybit";
    Turtle turtle;
    turtle.instructions = genome({kRight});
    if (lifetime > 0) {
      EXPECT_TRUE(testing::failsWith([&] { execute(turtle, map, input); }, FailureKind::Defect,
                                     "Unknown instruction set."))
          << lifetime;
      // Calls the single-instruction entry directly, so the failure is shown not to depend on
      // execute's own loop.
      EXPECT_TRUE(testing::failsWith([&] { executeInstruction(0, turtle, map, input); },
                                     FailureKind::Defect, "Unknown instruction set."))
          << lifetime;
    } else {
      execute(turtle, map, input);
      EXPECT_EQ(pathOf(turtle), (std::vector<Location>{{4, 4}})) << lifetime;
      EXPECT_EQ(turtle.steps, 0) << lifetime;
    }
  }
}

TEST(CompareTurtlesTest, TurtlesRankHighestScoreFirst) {
  struct Case {
    std::int64_t a, b;
    int expected;
  };
  // A negative result puts a first. Scores below zero follow the same rule: -2 ranks ahead of -7.
  const Case kCases[] = {{5, 3, -1}, {3, 5, 1}, {4, 4, 0}, {-2, -7, -1}, {-7, -2, 1}};
  for (const Case& c : kCases) {
    Turtle a, b;
    a.score = c.a;
    b.score = c.b;
    EXPECT_EQ(compareTurtles(a, b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(ExecuteTest, ARunThroughOneReferenceIsSeenThroughAnother) {
  const TurtleRef turtle = std::make_shared<Turtle>();
  turtle->instructions = genome({kUp});
  const TurtleRef other = turtle;  // NOLINT(performance-unnecessary-copy-initialization)
  execute(*turtle, mapWith(5, {}), runInput(5, 1));
  // Up lowers y, so the single step goes from (2, 2) to (2, 1).
  EXPECT_EQ(pathOf(*other), (std::vector<Location>{{2, 2}, {2, 1}}));
}

}  // namespace
}  // namespace turtles
