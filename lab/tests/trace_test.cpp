#include "commands/trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "driver.hpp"
#include "instruction_sets/any_bit.hpp"
#include "runtime/random.hpp"
#include "score.hpp"
#include "turtle.hpp"

namespace turtles::lab {
namespace {

Input configuration(std::int64_t size, std::int64_t treasures, std::int64_t lifetime,
                    std::int64_t bits) {
  return Input{size, treasures, lifetime, 10, "anybit", bits};
}

// A map of side `size` with treasures on the given cells only.
Map mapWith(std::int64_t size, const std::vector<Location>& treasures) {
  Map map(static_cast<std::size_t>(size + 1),
          std::vector<Tile>(static_cast<std::size_t>(size + 1), Tile::Empty));
  for (const Location& cell : treasures) {
    map[static_cast<std::size_t>(cell.y)][static_cast<std::size_t>(cell.x)] = Tile::Treasure;
  }
  return map;
}

TEST(TraceTest, MapOfRunIsTheMapThatTheRunBuilds) {
  const Input input = configuration(17, 12, 50, 8);
  for (std::int64_t seed : {0, 1, 42, -7, 123456789}) {
    const Map expected = startRun(seed, input).map();
    EXPECT_EQ(mapOfRun(input, seed), expected) << "seed " << seed;
  }
}

// Every path through the run loop: moves on and off the map, every treasure found, rewrites,
// jumps to themselves, no step at all, one-bit operands and wide words. The replay is the
// library's run with rows: the same run as without them.
TEST(TraceTest, ReplayGivesTheLibrarysRunStepForStep) {
  const Input kInputs[] = {
      configuration(20, 10, 100, 8),  configuration(5, 3, 60, 4),  configuration(3, 9, 200, 5),
      configuration(30, 25, 800, 12), configuration(10, 5, 0, 8),  configuration(1, 1, 10, 6),
      configuration(8, 4, 300, 7),    configuration(3, 2, 400, 5), configuration(2, 2, 100, 4),
  };
  std::int64_t left_map = 0;
  std::int64_t found_all = 0;
  std::int64_t rewrites = 0;
  std::int64_t self_jumps = 0;
  for (const Input& input : kInputs) {
    const Map map = mapOfRun(input, 99);
    const std::size_t treasure_count = getTreasures(map).size();
    Runner runner(map, input, InstructionSet::Anybit);
    Scorer scorer(map);
    for (int k = 0; k < 60; ++k) {
      const std::vector<std::uint32_t> genome = genTurtle(input)->instructions.words();
      std::vector<TraceStep> steps;
      const Turtle replayed =
          replayRun(input, map, genome, [&](const TraceStep& step) { steps.push_back(step); });
      Turtle library;
      library.instructions = Genome(input.bits, genome);
      runner.run(library);
      const std::int64_t library_score = scorer.scoreOf(library);
      SCOPED_TRACE("size " + std::to_string(input.size) + ", genome " + std::to_string(k));
      ASSERT_EQ(replayed.steps, library.steps);
      ASSERT_EQ(replayed.score, library_score);
      ASSERT_EQ(replayed.path_x, library.path_x);
      ASSERT_EQ(replayed.path_y, library.path_y);
      ASSERT_EQ(replayed.found_treasures, library.found_treasures);
      ASSERT_EQ(replayed.instructions.words(), genome) << "the genome is restored";

      // The rows: one per step taken, and one more for a step that ended the run early; none for
      // the steps that repeat a Jump to itself, the last row.
      const bool off = !steps.empty() && steps.back().event == TraceEvent::LeftMap;
      const auto found = static_cast<std::size_t>(
          std::count(replayed.found_treasures.begin(), replayed.found_treasures.end(), 1));
      const bool all = treasure_count > 0 && found == treasure_count && !steps.empty() &&
                       steps.back().event == TraceEvent::FoundTreasure;
      const AnybitGeometry geometry = anybitGeometry(input.bits);
      const bool loops = !steps.empty() &&
                         decodeAnybit(steps.back().word, geometry).op == AnybitOp::Jump &&
                         decodeAnybit(steps.back().word, geometry).operand == steps.back().pc;
      left_map += off ? 1 : 0;
      found_all += all ? 1 : 0;
      self_jumps += loops ? 1 : 0;
      const std::int64_t unshown = loops ? replayed.steps - steps.back().step - 1 : 0;
      ASSERT_EQ(static_cast<std::int64_t>(steps.size()) + unshown,
                replayed.steps + (off || all ? 1 : 0));
      std::size_t moves = 1;
      // The start cell may hold a treasure, found before the first step.
      const Location start{input.size / 2, input.size / 2};
      const std::vector<Location> treasures = getTreasures(map);
      auto finds = static_cast<std::size_t>(std::count(treasures.begin(), treasures.end(), start));
      for (std::size_t s = 0; s < steps.size(); ++s) {
        const TraceStep& step = steps[s];
        ASSERT_EQ(step.step, static_cast<std::int64_t>(s));
        if (step.event == TraceEvent::Moved || step.event == TraceEvent::FoundTreasure) {
          ASSERT_EQ(step.x, replayed.path_x[moves]);
          ASSERT_EQ(step.y, replayed.path_y[moves]);
          ++moves;
        }
        if (step.event == TraceEvent::FoundTreasure) {
          ++finds;
          ASSERT_EQ(step.found, finds);
          ASSERT_EQ(treasures[step.treasure], (Location{step.x, step.y}));
        }
        if (step.event == TraceEvent::Rewrote) {
          ++rewrites;
          const AnybitWord word = decodeAnybit(step.word, anybitGeometry(input.bits));
          ASSERT_EQ(step.index, word.operand);
          if (word.op == AnybitOp::Inc) {
            ASSERT_EQ(step.new_word, (step.old_word + 1) & anybitGeometry(input.bits).word_mask);
          }
        }
      }
      ASSERT_EQ(moves, replayed.path_x.size());
      ASSERT_EQ(finds, found);
    }
  }
  // The genomes reached every way a run can end and rewrote words on the way.
  EXPECT_GT(left_map, 0);
  EXPECT_GT(found_all, 0);
  EXPECT_GT(rewrites, 0);
  EXPECT_GT(self_jumps, 0);
}

// One genome that runs each of the eight instructions once: the rows show what each decoded
// into and did.
TEST(TraceTest, RowsShowTheDecodedInstructionPositionAndEvent) {
  std::vector<std::uint32_t> genome(32, 0);
  const std::uint32_t kProgram[] = {
      0x14,  // 0: Inc [20]
      0x35,  // 1: Dec [21]
      0xd6,  // 2: Nand [22], with word 3
      0x0f,  // 3: data
      0xf7,  // 4: Xor [23], with word 5
      0x01,  // 5: data
      0x62,  // 6: Step right
      0x88,  // 7: Move down 3
      0xab,  // 8: Branch 11, word 9 even: to 11
      0x00,  // 9: data
      0x00,  // 10
      0x4b,  // 11: Jump 11
  };
  std::copy(std::begin(kProgram), std::end(kProgram), genome.begin());
  genome[20] = 0x10;
  genome[21] = 0x00;
  genome[22] = 0xff;
  genome[23] = 0x0c;
  const Input input = configuration(20, 2, 8, 8);
  const Map map = mapWith(20, {{0, 0}, {11, 13}});
  std::vector<std::string> rows;
  const Turtle turtle = replayRun(
      input, map, genome, [&](const TraceStep& step) { rows.push_back(traceRow(step, input, 2)); });
  const std::vector<std::string> expected = {
      "   0   0    14  Inc [20]      (10, 10)  rewrote word 20 10 -> 11",
      "   1   1    35  Dec [21]      (10, 10)  rewrote word 21 00 -> ff",
      "   2   2    d6  Nand [22]     (10, 10)  rewrote word 22 ff -> f0",
      "   3   4    f7  Xor [23]      (10, 10)  rewrote word 23 0c -> 0d",
      "   4   6    62  Step right    (11, 10)  moved",
      "   5   7    88  Move down 3   (11, 13)  found treasure 1 (1 of 2)",
      "   6   8    ab  Branch 11     (11, 13)",
      "   7  11    4b  Jump 11       (11, 13)",
  };
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(turtle.steps, 8);
  // (0, 0) is 20 cells from the nearest cell of the walk, (11, 13) is on it: 100 · e^−4 + 100,
  // truncated, less 8 / 5.
  EXPECT_EQ(turtle.score, 100);
}

TEST(TraceTest, WalkIsDrawnOnThePlayingArea) {
  const Input input = configuration(5, 2, 10, 8);
  const Map map = mapWith(5, {{0, 0}, {3, 3}});
  Turtle turtle;
  turtle.path_x = {2, 3, 3, 3};
  turtle.path_y = {2, 2, 3, 4};
  turtle.x = 3;
  turtle.y = 4;
  const std::string legend = "S start, E end, * walked, T treasure, @ treasure found, . empty";
  EXPECT_EQ(drawWalk(map, input, turtle, false),
            "T....\n"
            ".....\n"
            "..S*.\n"
            "...@.\n"
            "...E.\n" +
                legend + "\n");
  turtle.y = 5;
  EXPECT_TRUE(drawWalk(map, input, turtle, false).ends_with("; left the map to (3, 5)\n"));
  const std::string coloured = drawWalk(map, input, turtle, true);
  EXPECT_TRUE(coloured.starts_with("\x1b[1;33mT\x1b[2m....\x1b[0m\n")) << coloured;
  EXPECT_NE(coloured.find("\x1b[1;35mS\x1b[36m*"), std::string::npos) << coloured;

  // A treasure found where the walk starts or ends is named, since S or E stands in its place.
  struct Case {
    std::vector<PathCoordinate> path_x, path_y;
    const char* note;  // after the legend
  };
  const Map treasures = mapWith(5, {{2, 2}, {3, 3}});
  const Case kCases[] = {
      {{2, 3, 3}, {2, 2, 3}, "; S and E stand on treasures found"},
      {{2, 3, 3, 3}, {2, 2, 3, 4}, "; S stands on a treasure found"},
      {{3, 3, 3}, {2, 3, 3}, "; E stands on a treasure found"},  // standing on it at the end
      {{3, 3, 2}, {3, 2, 2}, "; S and E stand on treasures found"},
      {{2}, {2}, "; S stands on a treasure found"},  // a walk of one cell shows S alone
      {{1, 1}, {1, 0}, ""},
  };
  for (const Case& c : kCases) {
    turtle.path_x = c.path_x;
    turtle.path_y = c.path_y;
    turtle.x = c.path_x.back();
    turtle.y = c.path_y.back();
    const std::string text = drawWalk(treasures, input, turtle, false);
    EXPECT_TRUE(text.ends_with(legend + c.note + "\n")) << text;
  }
}

}  // namespace
}  // namespace turtles::lab
