// The floor's bare generator in lanes steps the very generator that the run draws from, so that
// the floor prices the run's own draws.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>

#include "../bench/bare.hpp"
#include "refill.hpp"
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

}  // namespace
}  // namespace turtles::bench
