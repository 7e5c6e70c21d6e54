// The batched refill against the plain loop of parent draw and mutateInto.
#include "refill.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "instruction_sets/any_bit.hpp"
#include "mutate.hpp"
#include "refill_lanes.hpp"
#include "runtime/random.hpp"
#include "turtle.hpp"

namespace turtles {
namespace {

struct CaseMaker {
  Rand r = initRand(1222);
  std::uint64_t below(std::uint64_t n) { return rand(r, n - 1); }
};

struct Refilled {
  std::vector<std::vector<std::uint32_t>> genomes;  // the children's
  std::vector<std::size_t> parents;
  std::vector<std::uint8_t> same_genomes;  // whether each child's genome is its parent's
  Rand after;
};

Population survivorsOf(const Input& input, std::size_t count, Rand seed) {
  state = seed;
  Population turtles;
  for (std::size_t k = 0; k < count; ++k) turtles.push_back(genTurtle(input));
  return turtles;
}

Refilled childrenOf(const Population& turtles, std::size_t survivors) {
  Refilled made;
  for (std::size_t k = survivors; k < turtles.size(); ++k) {
    made.genomes.push_back(turtles[k]->instructions.words());
  }
  made.after = state;
  return made;
}

// The refill as one child after another.
Refilled plainRefill(Population turtles, const Input& input, std::size_t population, Rand start) {
  const std::size_t survivors = turtles.size();
  state = start;
  std::vector<std::size_t> parents;
  while (turtles.size() < population) {
    parents.push_back(static_cast<std::size_t>(rand(static_cast<std::int64_t>(survivors) - 1)));
    turtles.push_back(mutate(turtles[parents.back()], input));
  }
  Refilled made = childrenOf(turtles, survivors);
  made.parents = parents;
  for (std::size_t k = 0; k < parents.size(); ++k) {
    made.same_genomes.push_back(
        turtles[survivors + k]->instructions == turtles[parents[k]]->instructions ? 1 : 0);
  }
  return made;
}

Refilled breederRefill(Breeder& breeder, Population turtles, std::size_t population, Rand start,
                       Population spare = {}) {
  const std::size_t survivors = turtles.size();
  state = start;
  breeder.refill(turtles, population, spare);
  Refilled made = childrenOf(turtles, survivors);
  made.parents = breeder.parents();
  made.same_genomes = breeder.sameGenomes();
  return made;
}

void expectSame(const Refilled& got, const Refilled& expected, const std::string& label) {
  ASSERT_EQ(got.genomes.size(), expected.genomes.size()) << label;
  for (std::size_t k = 0; k < got.genomes.size(); ++k) {
    ASSERT_EQ(got.genomes[k], expected.genomes[k]) << label << ", child " << k;
  }
  EXPECT_EQ(got.parents, expected.parents) << label;
  EXPECT_EQ(got.same_genomes, expected.same_genomes) << label;
  EXPECT_EQ(got.after, expected.after) << label;
}

Input inputWith(std::int64_t bits, std::int64_t population) {
  return Input{10, 2, 20, population, "anybit", bits};
}

// The most lanes a breeder may draw in: those of AVX-512, of AVX2, none.
constexpr std::size_t kLaneWidths[] = {8, 4, 0};

TEST(RefillTest, BreedersDrawInTheWidestLanesAllowedThatTheProcessorHas) {
  const Input input = inputWith(8, 40);
  for (const std::size_t most_lanes : {std::size_t{16}, std::size_t{8}, std::size_t{5},
                                       std::size_t{4}, std::size_t{3}, std::size_t{0}}) {
    const std::size_t expected = most_lanes >= 8 && widestLaneDraws() == 8   ? 8
                                 : most_lanes >= 4 && widestLaneDraws() >= 4 ? 4
                                                                             : 0;
    EXPECT_EQ(Breeder(input, InstructionSet::Anybit, most_lanes).lanes(), expected) << most_lanes;
  }
  // Two-word genomes are too short for lanes.
  EXPECT_EQ(Breeder(inputWith(4, 40), InstructionSet::Anybit).lanes(), 0U);
}

// Widths 4 … 14 in most cases; 15 … 18, on both sides of the widest 16-bit words, in smaller
// populations.
TEST(RefillTest, LanesAndSerialDrawsMatchThePlainRefill) {
  CaseMaker maker;
  std::uint64_t lane_refills[2] = {0, 0};  // at most 8 lanes, at most 4
  std::size_t same_genomes[2] = {0, 0};    // children unlike their parent, and like it
  for (int case_number = 0; case_number < 330; ++case_number) {
    const bool wide = case_number >= 300;
    const auto bits = static_cast<std::int64_t>(wide ? 15 + maker.below(4) : 4 + maker.below(11));
    // One survivor, whose parent draw takes no step, now and then.
    const std::size_t survivors = maker.below(6) == 0 ? 1 : 1 + maker.below(wide ? 6 : 60);
    const std::size_t population = survivors + maker.below(wide ? 24 : 120);
    const Input input = inputWith(bits, static_cast<std::int64_t>(population));
    const Population turtles = survivorsOf(input, survivors, {next(maker.r), next(maker.r)});
    const Rand start{next(maker.r), next(maker.r)};
    const Refilled expected = plainRefill(turtles, input, population, start);
    for (const std::uint8_t same : expected.same_genomes) ++same_genomes[same];
    const std::string label = "case " + std::to_string(case_number);
    // Eight lanes (four where the processor has no AVX-512), four, and none.
    for (const std::size_t most_lanes : kLaneWidths) {
      const std::string with = label + ", at most " + std::to_string(most_lanes) + " lanes";
      Breeder breeder(input, InstructionSet::Anybit, most_lanes);
      // Twice from the same breeder, so the second refill meets the jumps it kept.
      for (int round = 0; round < 2; ++round) {
        expectSame(breederRefill(breeder, turtles, population, start), expected, with);
      }
      if (most_lanes == 0) {
        EXPECT_EQ(breeder.counts().lane_refills, 0U) << with;
      } else {
        lane_refills[most_lanes == 8 ? 0 : 1] += breeder.counts().lane_refills;
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
  // Short genomes often come out as their parent's, so both answers are checked.
  EXPECT_GT(same_genomes[0], 1000U);
  EXPECT_GT(same_genomes[1], 1000U);
  if (laneDrawsAvailable()) {
    EXPECT_GT(lane_refills[0], 200U);
    EXPECT_GT(lane_refills[1], 200U);
  }
}

// A state whose next output is `output`, moved back by `steps` steps, so that the output is drawn
// as the refill's draw number `steps`.
Rand drawingAt(std::uint64_t steps, std::uint64_t output, std::uint64_t s0) {
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  return jumped(Rand{s0, output - s0}, jumpBy(kAll - steps, kAll));
}

// Each case plants one output in the lanes' children: a rejected one, which must send the refill
// back to the serial draws, or one at an edge of the reductions, which must not.
TEST(RefillTest, PlantedOutputsAtTheEdgesMatchAndRejectionsFallBack) {
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  CaseMaker maker;
  std::uint64_t rejections_planted = 0;
  std::uint64_t planted_in_lane[8] = {};  // of eight, where eight lanes take the children
  std::uint64_t fallbacks[2] = {0, 0};    // at most 8 lanes, at most 4
  for (int case_number = 0; case_number < 400; ++case_number) {
    // 12 bits: the genome draw rejects outputs above 2^64 − 16, as the gene draw does.
    const std::int64_t bits = maker.below(2) == 0 ? 8 : 12;
    const std::size_t survivors = 2 + maker.below(40);
    const std::size_t children = 8 + maker.below(80);
    const std::size_t population = survivors + children;
    const Input input = inputWith(bits, static_cast<std::int64_t>(population));
    const Population turtles = survivorsOf(input, survivors, {next(maker.r), next(maker.r)});
    const std::uint64_t length = anybitGeometry(bits).length;
    const std::uint64_t stride = 1 + 2 * length;
    // A draw of one of the children, mostly a gene draw; where eight lanes take the children,
    // one of lane p, each position p in turn.
    const std::size_t p = static_cast<std::size_t>(case_number) % 8;
    const std::size_t per_lane = children / 8;
    const std::size_t extra = children % 8;
    const std::uint64_t child =
        children < 16 ? maker.below(children)
                      : p * per_lane + std::min(p, extra) + maker.below(per_lane + (p < extra));
    const bool gene = maker.below(4) != 0;
    const std::uint64_t phase = gene ? 1 + length + maker.below(length) : maker.below(stride);
    const std::uint64_t multiple = 101 * maker.below(kAll / 101);
    const std::uint64_t kPlanted[] = {kAll - maker.below(15),  // rejected by a gene draw
                                      kAll - 15,               // the largest kept
                                      multiple,
                                      multiple + 2,
                                      multiple + 3,
                                      multiple + 100,
                                      (maker.below(1ULL << 32) << 32) | 0xFFFFFFFFULL,
                                      maker.below(101)};
    const std::size_t pick = maker.below(2) == 0 ? 0 : maker.below(std::size(kPlanted));
    const Rand start = drawingAt(child * stride + phase, kPlanted[pick], next(maker.r));
    const std::string label = "case " + std::to_string(case_number);
    const Refilled expected = plainRefill(turtles, input, population, start);
    for (const std::size_t most_lanes : {std::size_t{8}, std::size_t{4}}) {
      Breeder breeder(input, InstructionSet::Anybit, most_lanes);
      expectSame(breederRefill(breeder, turtles, population, start), expected,
                 label + ", at most " + std::to_string(most_lanes) + " lanes");
      fallbacks[most_lanes == 8 ? 0 : 1] += breeder.counts().fallbacks;
    }
    if (gene && pick == 0) {
      ++rejections_planted;
      if (children >= 16) ++planted_in_lane[p];
    }
    if (::testing::Test::HasFailure()) return;
  }
  if (laneDrawsAvailable()) {
    EXPECT_GE(fallbacks[0], rejections_planted);
    EXPECT_GE(fallbacks[1], rejections_planted);
    EXPECT_GT(rejections_planted, 100U);
    for (const std::uint64_t planted : planted_in_lane) EXPECT_GT(planted, 5U);
  }
}

// Splits every refill into `jobs` jobs and draws them last first, as threads may finish them.
class BackwardsDrawer : public LaneJobDrawer {
 public:
  explicit BackwardsDrawer(std::size_t jobs) : jobs_(jobs) {}
  std::size_t jobsFor(std::uint64_t) override { return jobs_; }
  void drawJobs(std::span<const LaneJob> jobs, bool narrow,
                std::span<LaneOutcome> outcomes) override {
    most_drawn = std::max(most_drawn, jobs.size());
    for (std::size_t q = jobs.size(); q-- > 0;) {
      ++jobs_of_lanes[jobs[q].lanes == 8 ? 0 : 1];
      outcomes[q].drawn = drawInLanes(jobs[q], narrow, outcomes[q].end);
    }
  }
  std::size_t most_drawn = 0;
  std::size_t jobs_of_lanes[2] = {0, 0};  // of eight lanes, of four

 private:
  std::size_t jobs_;
};

// Refills split into 2, 3, 5 and 8 jobs of eight or four lanes (fewer jobs or lanes where the
// children are too few), with a rejection planted now and then, against the plain loop.
TEST(RefillTest, LaneJobsDrawnInAnyOrderMatchThePlainRefill) {
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  CaseMaker maker;
  std::size_t most_drawn = 0;
  std::size_t jobs_of_lanes[2] = {0, 0};
  for (int case_number = 0; case_number < 160; ++case_number) {
    const auto bits = static_cast<std::int64_t>(5 + maker.below(12));
    const std::size_t survivors = 2 + maker.below(40);
    const std::size_t children = maker.below(200);
    const std::size_t population = survivors + children;
    const Input input = inputWith(bits, static_cast<std::int64_t>(population));
    const Population turtles = survivorsOf(input, survivors, {next(maker.r), next(maker.r)});
    Rand start{next(maker.r), next(maker.r)};
    if (children > 0 && maker.below(4) == 0) {
      // A gene draw of some child that every width rejects.
      const std::uint64_t length = anybitGeometry(bits).length;
      const std::uint64_t at = maker.below(children) * (1 + 2 * length) + 1 + length;
      start = drawingAt(at + maker.below(length), kAll - maker.below(15), next(maker.r));
    }
    constexpr std::size_t kJobs[] = {2, 3, 5, 8};
    BackwardsDrawer drawer(kJobs[case_number % 4]);
    // Jobs of eight lanes where the children are enough for them, else of four.
    Breeder breeder(input, InstructionSet::Anybit, (case_number / 4) % 2 == 0 ? 8 : 4);
    breeder.setDrawer(&drawer);
    const std::string label = "case " + std::to_string(case_number);
    for (int round = 0; round < 2; ++round) {
      expectSame(breederRefill(breeder, turtles, population, start),
                 plainRefill(turtles, input, population, start), label);
    }
    most_drawn = std::max(most_drawn, drawer.most_drawn);
    for (int width = 0; width < 2; ++width) jobs_of_lanes[width] += drawer.jobs_of_lanes[width];
    if (::testing::Test::HasFailure()) return;
  }
  if (laneDrawsAvailable()) {
    EXPECT_EQ(most_drawn, 8U);
    EXPECT_GT(jobs_of_lanes[1], 100U);
  }
  if (widestLaneDraws() == 8) {
    EXPECT_GT(jobs_of_lanes[0], 100U);
  }
}

TEST(RefillTest, ChildrenTakeTheStorageOfDroppedTurtlesThatNothingElseHolds) {
  const Input input = inputWith(8, 12);
  const Population turtles = survivorsOf(input, 4, initRand(9));
  Population spare = survivorsOf(input, 3, initRand(10));
  const TurtleRef held = spare.front();
  const Turtle* free_storage = spare.back().get();
  spare.back()->score = 77;
  spare.back()->path_x = {1, 2, 3};
  Breeder breeder(input, InstructionSet::Anybit);
  Population refilled = turtles;
  state = initRand(11);
  breeder.refill(refilled, 12, spare);
  ASSERT_EQ(refilled.size(), 12U);
  EXPECT_EQ(refilled[4].get(), free_storage);
  EXPECT_EQ(refilled[4]->score, 0);
  EXPECT_TRUE(refilled[4]->path_x.empty());
  EXPECT_FALSE(refilled[4]->evaluated);
  // The next spare is free as well; the one held elsewhere stays in the list.
  EXPECT_EQ(spare.size(), 1U);
  EXPECT_EQ(spare.front(), held);
  for (std::size_t k = 4; k < refilled.size(); ++k) {
    EXPECT_EQ(refilled[k]->instructions.size(), 32U);
    EXPECT_LT(breeder.parents()[k - 4], 4U);
  }
}

}  // namespace
}  // namespace turtles
