/*
 * Pins the random generator bit for bit: seeding, bounded and float draws, and jumps over many
 * steps. Expected values come from fixed vectors, from stepping one output at a time, or from a
 * plain version of the bounded draw. Draws without a generator argument use the global state,
 * which those tests seed first. Many checks also compare states, since a draw that returns the
 * right value but consumes a different number of steps would shift whatever is drawn next.
 */
#include "runtime/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "failure_of.hpp"
#include "runtime/failure.hpp"

namespace turtles {
namespace {

// Seeds 0 and 2147483647 (2^31 − 1) must give the same state, and a negative seed is accepted.
TEST(RandomTest, SeedingGivesThePublishedStates) {
  struct Case {
    std::int64_t seed;
    Rand expected;
  };
  const Case kCases[] = {
      {1, {0xF07F76E0EA113753ULL, 0xB73813C7657D78A8ULL}},
      {0, {0xE9D35CAF764855D8ULL, 0xC5E3B18F77A71BA1ULL}},
      {2147483647, {0xE9D35CAF764855D8ULL, 0xC5E3B18F77A71BA1ULL}},
      {-1, {0xE5A929AE98723928ULL, 0xB59FF1BC73776B09ULL}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(initRand(c.seed), c.expected) << "seed " << c.seed;
  }
}

// Each case seeds with 1, makes the draws of `before` (integer bound 99) and then `draws`.
TEST(RandomTest, DrawsFromSeedOneGiveThePublishedVectors) {
  enum class Draw { Raw, Bound99, Range0To255, Float };
  struct Case {
    const char* name;
    int before;
    Draw draw;
    std::vector<double> expected;
  };
  const Case kCases[] = {
      {"bound 99", 0, Draw::Bound99, {3, 72, 28, 34, 79}},
      {"range 0..255", 0, Draw::Range0To255, {251, 216, 20}},
      {"range 0..255 after five bound-99 draws", 5, Draw::Range0To255, {202, 195, 231}},
      {"float", 0, Draw::Float, {0.6551443730273214}},
  };
  for (const Case& c : kCases) {
    randomize(1);
    // These draws are thrown away; they move the stream on, so that the checked draws start in the
    // middle of it.
    for (int k = 0; k < c.before; ++k) rand(std::int64_t{99});
    for (double expected : c.expected) {
      double got = 0;
      switch (c.draw) {
        case Draw::Raw:
          got = static_cast<double>(next(state));
          break;
        case Draw::Bound99:
          got = static_cast<double>(rand(std::int64_t{99}));
          break;
        case Draw::Range0To255:
          got = static_cast<double>(rand(0, 255));
          break;
        case Draw::Float:
          got = rand(1.0);
          break;
      }
      EXPECT_EQ(got, expected) << c.name;
    }
  }
}

// Compared as 64-bit integers, because the doubles of the table above hold only 53 significant
// bits.
TEST(RandomTest, RawOutputsAreExact) {
  randomize(1);
  EXPECT_EQ(next(state), 0xA7B78AA84F8EAFFBULL);
  EXPECT_EQ(next(state), 0x2EBBB8FC615DD9D8ULL);
  EXPECT_EQ(next(state), 0x69B2AD1761461614ULL);
}

TEST(RandomTest, EmptyRangesConsumeNoStep) {
  randomize(1);
  EXPECT_EQ(rand(std::int64_t{0}), 0);
  EXPECT_EQ(rand(std::int64_t{7}, std::int64_t{7}), 7);
  EXPECT_EQ(state, initRand(1));
  // The same first value as in the table for a fresh seed of 1, so the two draws above left the
  // stream untouched.
  EXPECT_EQ(rand(std::int64_t{99}), 3);
}

TEST(RandomTest, FullWidthRangesReturnRawOutputs) {
  Rand expected = initRand(1);
  randomize(1);
  // 2^64 − 1 is a multiple of 2^32 − 1, so a 32-bit range never rejects.
  for (int k = 0; k < 3; ++k) {
    // The range has 2^32 values, so reducing an output to it keeps the low 32 bits.
    EXPECT_EQ(rand(std::int64_t{0}, std::int64_t{0xFFFFFFFF}), next(expected) & 0xFFFFFFFFULL);
  }
  // Adding 2^63 with unsigned wraparound maps output 0 to the smallest signed value and the
  // largest output to the largest.
  EXPECT_EQ(
      rand(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
      static_cast<std::int64_t>(next(expected) + 0x8000000000000000ULL));
  // The roles swap here: the local generator makes the bounded draw and the global one the raw
  // step. They agree only if both have taken the same number of steps so far.
  EXPECT_EQ(rand(expected, std::numeric_limits<std::uint64_t>::max()), next(state));
}

TEST(RandomTest, AJumpEqualsThatManySteps) {
  // Around the polynomial's degree, around powers of two, and at random.
  std::vector<std::uint64_t> distances = {0,   1,   2,   3,   63,   64,   65,   127,
                                          128, 129, 255, 256, 1000, 4095, 4097, 65537};
  Rand maker = initRand(11);
  for (int k = 0; k < 40; ++k) distances.push_back(next(maker) % 300000);
  for (std::uint64_t n : distances) {
    // Braces evaluate from left to right, so the two words come from the stream in a fixed order.
    const Rand start = {next(maker), next(maker)};
    Rand stepped = start;
    for (std::uint64_t k = 0; k < n; ++k) next(stepped);
    EXPECT_EQ(jumped(start, jumpBy(n)), stepped) << n << " steps";
  }
}

TEST(RandomTest, JumpsCombineSpanThePeriodAndMatchThePublishedJump) {
  const Rand start = initRand(3);
  Rand skipped = start;
  skipRandomNumbers(skipped);
  // The distance is given as two 64-bit words, the low one first, so this is a jump of 2^64 steps.
  EXPECT_EQ(jumped(start, jumpBy(0, 1)), skipped);
  EXPECT_EQ(jumpBy(0, 1), (Jump{0xBEAC0467EBA5FACBULL, 0xD86B048B86AA9922ULL}));

  Rand maker = initRand(12);
  for (int k = 0; k < 20; ++k) {
    // The shift grows from 0 to 57 bits, so the distances range from full-width ones down to those
    // below 128.
    const std::uint64_t a = next(maker) >> (k * 3);
    const std::uint64_t b = next(maker) >> 1;
    EXPECT_EQ(combine(jumpBy(a), jumpBy(b)), jumpBy(a + b)) << a << " + " << b;
  }
  // The period 2^128 − 1 leads back to the start, so the period − t undoes t steps.
  EXPECT_EQ(jumpBy(~0ULL, ~0ULL), (Jump{1, 0}));
  const std::array<Jump, 3> back = {jumpBy(~0ULL - 1, ~0ULL), jumpBy(~0ULL - 100, ~0ULL),
                                    jumpBy(~0ULL, ~0ULL)};
  // One call applies the three distances to the same start; stepping each result forward by 1, 100
  // and 0 must return there.
  const std::array<Rand, 3> before = jumpEach(start, back);
  for (std::size_t k = 0; k < back.size(); ++k) {
    Rand stepped = before[k];
    for (std::uint64_t t = 0; t < std::array<std::uint64_t, 3>{1, 100, 0}[k]; ++t) next(stepped);
    EXPECT_EQ(stepped, start) << k;
  }
}

// The nearest invalid bound: 0 is still allowed and returns 0 without a step.
TEST(RandomTest, NegativeBoundIsARangeDefect) {
  EXPECT_TRUE(testing::failsWith([] { rand(std::int64_t{-1}); }, FailureKind::RangeDefect,
                                 "value out of range: -1 notin 0 .. 9223372036854775807"));
}

}  // namespace
}  // namespace turtles

namespace turtles {
namespace {

// The unsigned-bound draw exactly as defined, one modulo per draw.
std::uint64_t plainRand(Rand& r, std::uint64_t max) {
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  if (max == 0) return 0;
  // Here max + 1 would wrap to 0, and the modulo at the end would divide by zero.
  if (max == kAll) return next(r);
  // The remainder is taken by max, not by max + 1, and this decides which outputs are dropped. For
  // max = 100 it is 15, so the 15 outputs above 2^64 − 16 are drawn again and the others reduced
  // modulo 101.
  const std::uint64_t rem = kAll % max;
  std::uint64_t x;
  do {
    x = next(r);
  } while (x > kAll - rem);
  return x % (max + 1);
}

// Every way of drawing must be the defined draw, bit for bit, with the same steps consumed.
TEST(RandomTest, EveryBoundedDrawEqualsTheDefinedDraw) {
  // 2^63 + 1 rejects about half of all outputs.
  const std::uint64_t kBounds[] = {0,
                                   1,
                                   2,
                                   3,
                                   15,
                                   100,
                                   255,
                                   4095,
                                   65535,
                                   (1ULL << 32) - 1,
                                   1000003,
                                   1ULL << 40,
                                   (1ULL << 63) + 1,
                                   ~0ULL - 1,
                                   ~0ULL};
  for (std::uint64_t max : kBounds) {
    const Rand start = initRand(static_cast<std::int64_t>(max) ^ 77);
    // Three copies of one state, one for each way of drawing, so a differing rejection shows up in
    // the value or in the final state.
    Rand plain = start, general = start, fixed = start;
    const BoundedDraw draw(max);
    for (int k = 0; k < 2000; ++k) {
      const std::uint64_t expected = plainRand(plain, max);
      ASSERT_EQ(rand(general, max), expected) << "max " << max << " draw " << k;
      ASSERT_EQ(draw(fixed), expected) << "max " << max << " draw " << k;
    }
    EXPECT_EQ(general, plain) << max;
    EXPECT_EQ(fixed, plain) << max;
  }
  Rand plain = initRand(5);
  Rand fixed = plain;
  // The same comparison for a bound fixed at compile time.
  for (int k = 0; k < 5000; ++k) ASSERT_EQ(randFixed<100>(fixed), plainRand(plain, 100));
  EXPECT_EQ(fixed, plain);
}

}  // namespace
}  // namespace turtles
