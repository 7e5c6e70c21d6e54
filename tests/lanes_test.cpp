/*
 * Builds vectors from literal lanes, applies one operation at a time and compares the lanes read
 * back with expected arrays. Results pass through valuesOf, since EXPECT_EQ needs a type it can
 * compare as a whole. The operations that need AVX2 run in one function compiled for that target,
 * which hands plain arrays to a test that asks the processor first.
 */
#include "lanes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace turtles {
namespace {

template <typename L>
auto valuesOf(const L& lanes) {
  using Value = std::remove_cvref_t<decltype(lanes[0])>;
  // The lane count comes from the sizes: four 8-byte lanes give an array of 4, sixteen 2-byte
  // lanes one of 16.
  std::array<Value, sizeof(lanes.v) / sizeof(Value)> values{};
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = lanes[k];
  return values;
}

U64x4 u64x4(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  return {U64x4::Vector{a, b, c, d}};
}

using Four = std::array<std::uint64_t, 4>;

TEST(LanesTest, ArithmeticAndComparisonsWorkLaneByLane) {
  const U64x4 a = u64x4(1, 0xFFFFFFFFFFFFFFFF, 1ULL << 63, 12345);
  const U64x4 b = u64x4(2, 1, 1ULL << 63, 5);
  // Lanes wrap on their own and no carry reaches a neighbour: 2^64-1 plus 1 is 0, and so is 2^63
  // plus 2^63.
  EXPECT_EQ(valuesOf(a + b), (Four{3, 0, 0, 12350}));
  EXPECT_EQ(valuesOf(a - b), (Four{0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFE, 0, 12340}));
  EXPECT_EQ(valuesOf(a >> 63), (Four{0, 1, 1, 0}));  // unsigned lanes shift in zeros
  EXPECT_EQ(valuesOf(bitCast<U64x4>(a == b)), (Four{0, 0, ~0ULL, 0}));
  // The comparison is unsigned. A signed one would read lane 1 of a as -1, below 1, and set its
  // mask.
  EXPECT_EQ(valuesOf(bitCast<U64x4>(a < b)), (Four{~0ULL, 0, 0, 0}));
  // Selection is bit by bit: a mask may take part of a lane from each side.
  EXPECT_EQ(valuesOf(select(u64x4(0, ~0ULL, 0xFF00, 0xFFFF0000), U64x4::all(0x12345678),
                            U64x4::all(0x9ABCDEF0))),
            (Four{0x9ABCDEF0, 0x12345678, 0x9ABC56F0, 0x1234DEF0}));
  EXPECT_TRUE(anyBitSet(u64x4(0, 0, 0, 8)));
  EXPECT_FALSE(anyBitSet(U64x4::all(0)));

  // The twelve-plus unnamed elements are zero, so d starts -4, 13, -7. The temporary array lives
  // until the end of the full expression, long enough for load to read it.
  const I16x16 d = I16x16::all(-7) + I16x16::load(std::array<std::int16_t, 16>{3, 20}.data());
  EXPECT_EQ(valuesOf(abs(d))[0], 4);
  EXPECT_EQ(valuesOf(abs(d))[1], 13);
  EXPECT_EQ(valuesOf(min(d, I16x16::all(0)))[1], 0);
  EXPECT_EQ(valuesOf(min(d, I16x16::all(0)))[2], -7);
}

TEST(LanesTest, ShufflesPutEachLanesPartsWhereTheySay) {
  const U64x4 a =
      u64x4(0xA0A0A0A0'A1A1A1A1, 0xB0B0B0B0'B1B1B1B1, 0xC0C0C0C0'C1C1C1C1, 0xD0D0D0D0'D1D1D1D1);
  const U64x4 b =
      u64x4(0x0A0A0A0A'1A1A1A1A, 0x0B0B0B0B'1B1B1B1B, 0x0C0C0C0C'1C1C1C1C, 0x0D0D0D0D'1D1D1D1D);
  EXPECT_EQ(valuesOf(lowHalvesOf(a, b)), (Four{0x1A1A1A1A'A1A1A1A1, 0x1B1B1B1B'B1B1B1B1,
                                               0x1C1C1C1C'C1C1C1C1, 0x1D1D1D1D'D1D1D1D1}));
  const LanePairs pairs = pairLanes(a, b);
  // Pairing stays within each 128-bit half: lanes 0 of both operands meet, then lanes 2, not lanes
  // 0 and 1 of one operand.
  EXPECT_EQ(valuesOf(pairs.first), (Four{a[0], b[0], a[2], b[2]}));
  EXPECT_EQ(valuesOf(pairs.second), (Four{a[1], b[1], a[3], b[3]}));
  EXPECT_EQ(valuesOf(lowHalf(a)), (std::array<std::uint64_t, 2>{a[0], a[1]}));
  EXPECT_EQ(valuesOf(highHalf(a)), (std::array<std::uint64_t, 2>{a[2], a[3]}));
  EXPECT_EQ(valuesOf(swapped(lowHalf(b))), (std::array<std::uint64_t, 2>{b[1], b[0]}));
  // Each argument supplies 16 bits of a lane, the first the lowest. The third is zero outside lane
  // 0, which shows that lanes do not mix.
  const U64x4 pieces =
      piecesOf(U64x4::all(0x1111'1111'1111'1111), U64x4::all(0x2222'2222'2222'2222),
               u64x4(0x3333'3333'3333'3333, 0, 0, 0), U64x4::all(0x4444'4444'4444'4444));
  EXPECT_EQ(valuesOf(pieces), (Four{0x4444'3333'2222'1111, 0x4444'0000'2222'1111,
                                    0x4444'0000'2222'1111, 0x4444'0000'2222'1111}));
}

TEST(LanesTest, TheTwoLaneProductTakesTheLow32BitsOfEach) {
  // The set bits above bit 31 must not count: lane 1 is 3 * 5 = 15, and lane 0 is the full 64-bit
  // square of 0xFFFFFFFF.
  const U64x2 a{U64x2::Vector{0xFFFFFFFF'FFFFFFFF, 0x12345678'00000003}};
  const U64x2 b{U64x2::Vector{0x00000001'FFFFFFFF, 0xFFFFFFFF'00000005}};
  EXPECT_EQ(valuesOf(productOfLow32(a, b)),
            (std::array<std::uint64_t, 2>{0xFFFFFFFEULL * 0x100000000ULL + 1, 15}));
}

// The operations that only AVX2 code may call, called from such code.
struct WideResults {
  Four product;
  std::array<double, 4> floored;
  Four selected;
};

#if defined(__x86_64__)
// Kept out of line so that no AVX2 instruction lands in the calling test, where it could run
// before the processor check.
[[gnu::target("avx2"), gnu::noinline]]
#endif
WideResults
wideOperations() {
  const U64x4 a = u64x4(0xFFFFFFFF'FFFFFFFF, 7, 1ULL << 32, 0x80000000);
  const U64x4 b = u64x4(0xFFFFFFFF, 6, 5, 4);
  // Rounding is toward minus infinity, so -0.5 gives -1 where truncation would give 0. At 1e15 a
  // double still holds the half, and the value is far beyond a 32-bit integer.
  const F64x4 f{F64x4::Vector{-0.5, 2.999999, 1e15 + 0.5, -3.0}};
  // Every mask byte is 0x00 or 0xFF, so choosing between all ones and all zeros gives the mask
  // itself back.
  const U64x4 mask = u64x4(0, ~0ULL, 0xFFFFFFFF'00000000, 0x00FF00FF'00FF00FF);
  return {valuesOf(productOfLow32(a, b)), valuesOf(floor(f)),
          valuesOf(selectBytes(mask, U64x4::all(~0ULL), U64x4::all(0)))};
}

TEST(LanesTest, TheWideOperationsGiveThePlainResults) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") == 0) GTEST_SKIP() << "no AVX2 on this processor";
#endif
  const WideResults results = wideOperations();
  EXPECT_EQ(results.product, (Four{0xFFFFFFFEULL * 0x100000000ULL + 1, 42, 0, 0x200000000ULL}));
  EXPECT_EQ(results.floored, (std::array<double, 4>{-1.0, 2.0, 1e15, -3.0}));
  EXPECT_EQ(results.selected, (Four{0, ~0ULL, 0xFFFFFFFF'00000000, 0x00FF00FF'00FF00FF}));
}

}  // namespace
}  // namespace turtles
