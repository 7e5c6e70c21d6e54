// The fast paths against the plain versions in reference/, on randomised cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver.hpp"
#include "reference/plain.hpp"
#include "runner.hpp"
#include "runtime/random.hpp"
#include "score.hpp"
#include "select.hpp"
#include "turtle.hpp"

namespace turtles {
namespace {

// Draws for making cases come from a generator of their own, apart from the program's state.
struct CaseMaker {
  Rand r = initRand(20261222);
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(rand(r, static_cast<std::uint64_t>(high - low)));
  }
};

struct World {
  Input input;
  Map map;
};

// A random configuration whose word width lies in lowest_bits … highest_bits.
World randomWorld(CaseMaker& maker, std::int64_t lowest_bits = 4, std::int64_t highest_bits = 12) {
  World world;
  Input& input = world.input;
  input.size = maker.between(1, 30);
  input.treasure_count = maker.between(0, std::min<std::int64_t>(input.size * input.size, 25));
  input.lifetime = maker.between(-2, 400);
  input.instruction_set = "anybit";
  input.bits = maker.between(lowest_bits, highest_bits);
  randomize(maker.between(1, 1000000));
  world.map = generateMap(input);
  return world;
}

void expectSameRun(const Turtle& fast, const Turtle& plain, int case_number) {
  EXPECT_EQ(fast.instructions.words(), plain.instructions.words()) << "case " << case_number;
  EXPECT_EQ(fast.x, plain.x) << "case " << case_number;
  EXPECT_EQ(fast.y, plain.y) << "case " << case_number;
  EXPECT_EQ(fast.path_x, plain.path_x) << "case " << case_number;
  EXPECT_EQ(fast.path_y, plain.path_y) << "case " << case_number;
  EXPECT_EQ(fast.steps, plain.steps) << "case " << case_number;
  EXPECT_EQ(fast.found_treasures, plain.found_treasures) << "case " << case_number;
  EXPECT_EQ(fast.score, plain.score) << "case " << case_number;
}

// Widths 4 … 12 in most cases; 13 … 18 in some, on both sides of 16, up to which the genomes
// keep their words in 16 bits.
TEST(FastPathTest, RunnerAndScorerMatchThePlainRunAndScore) {
  CaseMaker maker;
  for (int case_number = 0; case_number < 660; ++case_number) {
    const World world = case_number < 600 ? randomWorld(maker) : randomWorld(maker, 13, 18);
    Runner runner(world.map, world.input, InstructionSet::Anybit);
    Scorer scorer(world.map);
    // Several genomes per world, so the runner's and scorer's kept scratch space is reused.
    for (int k = 0; k < 4; ++k) {
      const TurtleRef made = genTurtle(world.input);
      Turtle fast = *made;
      Turtle plain = *made;
      runner.run(fast);
      fast.score = scorer.scoreOf(fast);
      reference::plainExecute(plain, world.map, world.input);
      reference::plainScore(plain, world.map);
      expectSameRun(fast, plain, case_number);
      // A path never repeats its previous entry and holds only cells of the playing area.
      for (std::size_t i = 0; i < fast.path_x.size(); ++i) {
        EXPECT_TRUE(fast.path_x[i] >= 0 && fast.path_x[i] < world.input.size &&
                    fast.path_y[i] >= 0 && fast.path_y[i] < world.input.size);
        if (i > 0) {
          EXPECT_FALSE(fast.path_x[i] == fast.path_x[i - 1] &&
                       fast.path_y[i] == fast.path_y[i - 1]);
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Keeps every step that a run shows it, and answers each with `answer`.
struct StepRecorder {
  static constexpr bool kWatchesSteps = true;
  Repeats answer = Repeats::Step;
  std::vector<RunStep> steps;
  Repeats onStep(const RunStep& step) {
    steps.push_back(step);
    return answer;
  }
};

// The steps a run shows, made again one instruction at a time through executeInstruction.
void expectPlainSteps(const std::vector<RunStep>& steps, const Turtle& made, const World& world,
                      int case_number) {
  Turtle plain = made;
  const std::vector<Location> treasures = getTreasures(world.map);
  plain.x = plain.y = world.input.size / 2;
  // The start cell's treasure is found before the first step.
  std::vector<std::uint8_t> flags(treasures.size(), 0);
  std::size_t found = 0;
  const auto markFound = [&](std::int64_t x, std::int64_t y) {
    const auto treasure = std::find(treasures.begin(), treasures.end(), Location{x, y});
    if (treasure == treasures.end() || flags[treasure - treasures.begin()] != 0) return;
    flags[treasure - treasures.begin()] = 1;
    ++found;
  };
  markFound(plain.x, plain.y);
  std::uint32_t pc = 0;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const RunStep& step = steps[k];
    SCOPED_TRACE("case " + std::to_string(case_number) + ", step " + std::to_string(k));
    const std::vector<std::uint32_t> before = plain.instructions.words();
    const std::int64_t last_x = plain.x;
    const std::int64_t last_y = plain.y;
    ASSERT_EQ(step.step, static_cast<std::int64_t>(k));
    ASSERT_EQ(step.pc, pc);
    ASSERT_EQ(step.word, before[pc]);
    const std::int64_t next = executeInstruction(pc, plain, world.map, world.input);
    ASSERT_EQ(step.x, plain.x);
    ASSERT_EQ(step.y, plain.y);
    ASSERT_EQ(step.left_map, next == -1);
    ASSERT_EQ(step.moved, next != -1 && (plain.x != last_x || plain.y != last_y));
    const std::vector<std::uint32_t> after = plain.instructions.words();
    const auto changed = static_cast<std::size_t>(
        std::mismatch(before.begin(), before.end(), after.begin()).first - before.begin());
    if (changed < before.size()) {
      ASSERT_TRUE(step.wrote);
      ASSERT_EQ(step.index, changed);
      ASSERT_EQ(step.old_word, before[changed]);
      ASSERT_EQ(step.new_word, after[changed]);
    } else if (step.wrote) {
      ASSERT_EQ(step.old_word, step.new_word) << "a write that changed nothing";
    }
    if (step.moved) markFound(plain.x, plain.y);
    ASSERT_EQ(step.found, found);
    if (next == -1) return;
    pc = static_cast<std::uint32_t>(next);
  }
}

// A run with a step observer is the run without one, whether the observer sees every step or lets
// fixed points go unstepped; and what it sees is the run's steps, one instruction at a time.
TEST(FastPathTest, ObservedRunsMatchThePlainRun) {
  CaseMaker maker;
  std::size_t skipped_runs = 0;
  for (int case_number = 0; case_number < 400; ++case_number) {
    const World world = randomWorld(maker);
    Runner runner(world.map, world.input, InstructionSet::Anybit);
    for (int k = 0; k < 3; ++k) {
      const TurtleRef made = genTurtle(world.input);
      Turtle plain = *made;
      reference::plainExecute(plain, world.map, world.input);
      Turtle every = *made;
      StepRecorder every_step;
      runner.run(every, every_step);
      Turtle fixed = *made;
      StepRecorder skipping;
      skipping.answer = Repeats::Skip;
      runner.run(fixed, skipping);
      plain.score = every.score = fixed.score = 0;
      expectSameRun(every, plain, case_number);
      expectSameRun(fixed, plain, case_number);
      expectPlainSteps(every_step.steps, *made, world, case_number);
      // A step for every step counted, and one more for a step that ended the run early.
      const bool early = plain.steps < world.input.lifetime;
      ASSERT_EQ(static_cast<std::int64_t>(every_step.steps.size()), plain.steps + (early ? 1 : 0));
      skipped_runs += skipping.steps.size() < every_step.steps.size() ? 1 : 0;
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(skipped_runs, 0U) << "some genomes reach a fixed point";
}

TEST(FastPathTest, RunsLongerThanTheRunnersFirstScratchSpaceMatchThePlainRun) {
  // A loop of right, left, a rewrite of the last word and a jump back: two path entries and one
  // logged write every four steps, so that long lifetimes fill the path and the log many times.
  constexpr std::uint32_t kRight = 98, kLeft = 99, kIncLast = 31, kJumpToStart = 64;
  std::vector<std::uint32_t> genome(32, kJumpToStart);
  genome[0] = kRight;
  genome[1] = kLeft;
  genome[2] = kIncLast;
  Input input;
  input.size = 9;
  input.instruction_set = "anybit";
  input.bits = 8;
  randomize(5);
  input.treasure_count = 3;
  const Map map = generateMap(input);
  for (const std::int64_t lifetime : {std::int64_t{300'001}, std::int64_t{600'003}}) {
    input.lifetime = lifetime;
    Runner runner(map, input, InstructionSet::Anybit);
    // Twice on one runner: the second run starts in the space that the first one grew.
    for (int k = 0; k < 2; ++k) {
      Turtle fast;
      fast.instructions = Genome(input.bits, genome);
      Turtle plain = fast;
      runner.run(fast);
      reference::plainExecute(plain, map, input);
      expectSameRun(fast, plain, static_cast<int>(lifetime) + k);
      EXPECT_GT(fast.path_x.size(), std::size_t{1} << 17) << lifetime;
    }
  }
}

TEST(FastPathTest, ScorerMatchesThePlainScoreOnArbitraryWalks) {
  CaseMaker maker;
  for (int case_number = 0; case_number < 300; ++case_number) {
    Input input;
    // Now and then a map around the largest ones whose distances, or whose coordinates, fit a
    // byte.
    input.size = maker.between(0, 3) == 0 ? maker.between(110, 270) : maker.between(1, 60);
    // Up to 13 vectors of treasures: walks are measured entry by entry, or by distinct cells
    // from eight vectors on.
    input.treasure_count = maker.between(0, std::min<std::int64_t>(input.size * input.size, 200));
    randomize(maker.between(1, 1000000));
    const Map map = generateMap(input);
    // In bytes, in the widest 16-bit lanes the processor has, in the 16 lanes of AVX2, and one
    // at a time.
    Scorer scorer(map);
    Scorer wide_scorer(map, true, true, false);
    Scorer narrow_scorer(map, true, false, false);
    Scorer scalar_scorer(map, false);
    Turtle walk;
    const std::int64_t length = maker.between(1, 300);
    for (std::int64_t k = 0; k < length; ++k) {
      // Revisits are common: most cells come from a small corner of the map.
      const std::int64_t span = maker.between(0, 3) == 0 ? input.size : (input.size + 3) / 4;
      walk.path_x.push_back(static_cast<PathCoordinate>(maker.between(0, span - 1)));
      walk.path_y.push_back(static_cast<PathCoordinate>(maker.between(0, span - 1)));
    }
    walk.steps = maker.between(0, 5000);
    Turtle plain = walk;
    reference::plainScore(plain, map);
    EXPECT_EQ(scorer.scoreOf(walk), plain.score) << "case " << case_number;
    EXPECT_EQ(wide_scorer.scoreOf(walk), plain.score) << "case " << case_number;
    EXPECT_EQ(narrow_scorer.scoreOf(walk), plain.score) << "case " << case_number;
    EXPECT_EQ(scalar_scorer.scoreOf(walk), plain.score) << "case " << case_number;
  }
}

// The farthest distances of the maps around the largest one measured in bytes: from one corner
// of the playing area to the other, with the walk standing on one treasure of many (two vectors
// of bytes and more) and as far as the map allows from all the others. A distance that did not
// fit its lane would come out short and add a reward.
TEST(FastPathTest, ScorerMeasuresTheFarthestDistancesOfTheLargestByteMaps) {
  for (const std::int64_t side : {127, 128, 129, 130, 255, 256, 257}) {
    for (const std::size_t treasures : {std::size_t{2}, std::size_t{70}}) {
      Map map(static_cast<std::size_t>(side + 1),
              std::vector<Tile>(static_cast<std::size_t>(side + 1), Tile::Empty));
      map[side - 1][side - 1] = Tile::Treasure;
      // The rest along the first row, from the far corner on.
      for (std::size_t k = 0; k + 1 < treasures; ++k) map[0][k] = Tile::Treasure;
      Turtle walk;
      walk.path_x = {static_cast<PathCoordinate>(side - 1)};
      walk.path_y = {static_cast<PathCoordinate>(side - 1)};
      Turtle plain = walk;
      reference::plainScore(plain, map);
      // Standing on one treasure, and no other nearer than 2 · side − 2 − 69 steps.
      EXPECT_EQ(plain.score, 100) << side;
      for (const bool bytes : {true, false}) {
        Scorer scorer(map, true, true, bytes);
        EXPECT_EQ(scorer.scoreOf(walk), plain.score) << side << " " << treasures << " " << bytes;
      }
    }
  }
}

TEST(FastPathTest, SelectionMatchesThePlainSelection) {
  CaseMaker maker;
  Selector selector;
  for (int case_number = 0; case_number < 300; ++case_number) {
    // Scores spread widely, with many ties, so that some differences leave the table.
    const std::int64_t n = maker.between(1, 300);
    const std::int64_t spread = maker.between(0, 3) == 0 ? 20000 : 200;
    Population fast;
    for (std::int64_t k = 0; k < n; ++k) {
      fast.push_back(std::make_shared<Turtle>());
      fast.back()->score = maker.between(-spread, spread);
    }
    Population plain = fast;
    Population kept = fast;
    randomize(case_number + 1);
    select(fast, Input{});
    const Rand after = state;
    randomize(case_number + 1);
    reference::plainSelect(plain);
    EXPECT_EQ(state, after) << "case " << case_number;
    EXPECT_EQ(fast, plain) << "case " << case_number;
    // One selector for every case, its space kept from cases of other sizes and spreads.
    randomize(case_number + 1);
    Population dropped;
    selector.select(kept, dropped);
    EXPECT_EQ(state, after) << "case " << case_number;
    EXPECT_EQ(kept, plain) << "case " << case_number;
    EXPECT_EQ(kept.size() + dropped.size(), static_cast<std::size_t>(n)) << "case " << case_number;
  }
}

std::uint64_t digest(const Population& turtles) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  auto mix = [&hash](std::uint64_t value) { hash = (hash ^ value) * 0x100000001B3ULL; };
  for (const TurtleRef& turtle : turtles) {
    for (std::uint32_t word : turtle->instructions.words()) mix(word);
    mix(static_cast<std::uint64_t>(turtle->score));
    mix(static_cast<std::uint64_t>(turtle->steps));
    for (std::int64_t x : turtle->path_x) mix(static_cast<std::uint64_t>(x));
    for (std::int64_t y : turtle->path_y) mix(static_cast<std::uint64_t>(y));
  }
  return hash;
}

std::uint64_t genomeDigest(const Population& turtles) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const TurtleRef& turtle : turtles) {
    for (std::uint32_t word : turtle->instructions.words()) {
      hash = (hash ^ word) * 0x100000001B3ULL;
    }
  }
  return hash;
}

TEST(FastPathTest, GenerationsMatchPlainGenerationsThatRunEveryTurtle) {
  struct Case {
    Input input;
    int generations;
  };
  const Case kCases[] = {
      {{16, 6, 80, 40, "anybit", 8}, 150},
      {{9, 4, 30, 25, "anybit", 4}, 200},  // two-word genomes: many children are clones
      {{30, 20, 300, 30, "anybit", 12}, 60},
      {{20, 10, 100, 200, "anybit", 8}, 40},  // the shipped example: refills drawn in lanes
      {{16, 6, 80, 40, "anybit", 17}, 20},    // genomes of 32-bit words
      {{16, 6, 80, 40, "anybit", 16}, 20},    // the widest of 16-bit words
  };
  for (const Case& c : kCases) {
    // Every generation number is a multiple of 500, so the hook sees every scored population.
    std::vector<std::uint64_t> fast_scored, plain_scored;
    auto recorder = [](std::vector<std::uint64_t>& digests) {
      return [&digests](std::int64_t, std::int64_t, const Input&, const Map&, Population& turtles,
                        double) { digests.push_back(digest(turtles)); };
    };
    RunState fast = startRun(99, c.input);
    ReportObserver fast_report(recorder(fast_scored));
    fast.addObserver(&fast_report);
    const Rand start = state;
    RunState plain = startRun(99, c.input);
    ASSERT_EQ(state, start);
    for (int g = 0; g < c.generations; ++g) {
      const Rand before = state;
      generation(fast, std::int64_t{g} * 500);
      const Rand after_fast = state;
      state = before;
      reference::plainGeneration(plain, std::int64_t{g} * 500, recorder(plain_scored));
      ASSERT_EQ(state, after_fast) << "bits " << c.input.bits << " generation " << g;
      ASSERT_EQ(fast_scored, plain_scored) << "bits " << c.input.bits << " generation " << g;
      ASSERT_EQ(genomeDigest(fast.turtles()), genomeDigest(plain.turtles()))
          << "bits " << c.input.bits << " generation " << g;
    }
    EXPECT_LT(fast.work().runs, static_cast<std::uint64_t>(c.generations * c.input.population));
    // Some children walked their parent's walk and took its score, which the plain run matched.
    EXPECT_GT(fast.work().same_walks, 0U) << "bits " << c.input.bits;
    if (c.input.bits == 4) {
      EXPECT_GT(fast.work().clones, 0U);
    }
  }
}

}  // namespace
}  // namespace turtles
