// The floor's bare loops do the run's own work: its generator in lanes steps the very generator
// that the run draws from, and its interpreter takes a genome where the run takes it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "../bench/bare.hpp"
#include "genome.hpp"
#include "refill.hpp"
#include "run_fixture.hpp"
#include "runner.hpp"
#include "runtime/random.hpp"

namespace turtles::bench {
namespace {

// Each stream's outputs in a chain, all of them folded by exclusive or, and the streams' ends.
template <std::size_t N>
std::uint64_t chained(std::array<Rand, N>& streams, std::uint64_t rounds) {
  std::uint64_t all = 0;
  for (Rand& stream : streams) all ^= stepBare(stream, rounds);
  return all;
}

template <std::size_t N>
std::array<Rand, N> startsFrom(std::int64_t seed) {
  std::array<Rand, N> streams{};
  for (Rand& stream : streams) stream = initRand(seed++);
  return streams;
}

TEST(BareLoopsTest, LanesStepEachStreamAsTheGeneratorDoes) {
  constexpr std::uint64_t kRounds = 1000;
  if (widestLaneDraws() >= 4) {
    std::array<Rand, 4> lanes = startsFrom<4>(7);
    std::array<Rand, 4> chain = lanes;
    EXPECT_EQ(stepBareInFourLanes(lanes, kRounds), chained(chain, kRounds));
    EXPECT_EQ(lanes, chain);
  }
  if (widestLaneDraws() >= 8) {
    std::array<Rand, 8> lanes = startsFrom<8>(11);
    std::array<Rand, 8> chain = lanes;
    EXPECT_EQ(stepBareInEightLanes(lanes, kRounds), chained(chain, kRounds));
    EXPECT_EQ(lanes, chain);
  }
  if (widestLaneDraws() < 4) GTEST_SKIP() << "this processor has no lanes to draw in";
}

// On a map with no treasures the run ends where the bare interpreter stops: off the map or at the
// end of the lifetime, after the same instructions. Random genomes of every storage width meet
// every opcode, self-rewrites included, and both ends.
TEST(BareLoopsTest, TheBareInterpreterEndsWhereTheRunEnds) {
  constexpr std::int64_t kLifetime = 3000;
  constexpr std::int64_t kSize = 24;
  const Map empty = testing::mapWith(kSize, {});
  std::int64_t left = 0;
  std::int64_t stayed = 0;
  for (const std::int64_t bits : {4, 6, 8, 9, 12, 16, 17}) {
    Input input = testing::runInput(kSize, kLifetime);
    input.bits = bits;
    Runner runner(empty, input, InstructionSet::Anybit);
    const AnybitGeometry geometry = anybitGeometry(bits);
    Rand draws = initRand(bits);
    for (int k = 0; k < 300; ++k) {
      std::vector<std::uint32_t> words(geometry.length);
      for (std::uint32_t& word : words) {
        word = static_cast<std::uint32_t>(next(draws)) & geometry.word_mask;
      }
      Turtle turtle;
      turtle.instructions = Genome(bits, words);
      Genome scratch = turtle.instructions;
      const BareRun bare = scratch.visit(
          [&](auto held) { return interpretBare(held.data(), geometry, kSize, kLifetime); });
      runner.run(turtle);
      const std::int64_t executed = turtle.steps + (turtle.steps < kLifetime ? 1 : 0);
      ASSERT_EQ(bare.executed, executed) << bits << " bits, genome " << k;
      ASSERT_EQ(bare.x, turtle.x) << bits << " bits, genome " << k;
      ASSERT_EQ(bare.y, turtle.y) << bits << " bits, genome " << k;
      (bare.executed < kLifetime ? left : stayed) += 1;
    }
  }
  // Both ends were met, so the comparison covered runs long and short.
  EXPECT_GT(left, 100);
  EXPECT_GT(stayed, 100);
}

}  // namespace
}  // namespace turtles::bench
