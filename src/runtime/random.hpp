// The random source: xoroshiro128+ (rotations 55, 14, 36), its seeding from a signed seed, and
// the reductions to bounded integers, inclusive ranges and floats. One seed gives one stream,
// bit for bit, on every platform.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace turtles {

// The generator state; two zero words would be a fixed point, which seeding never produces.
struct Rand {
  std::uint64_t s0;
  std::uint64_t s1;
  bool operator==(const Rand&) const = default;
};

// The state before the program seeds it; never used for a draw.
inline constexpr Rand kDefaultRandSeed{0x69B4C98CB8530805ULL, 0xFED1DD3004688D67ULL};

// The random source, the program's only mutable global. One per thread: the program has one
// thread, and a host that steps several runs on several threads gives each step its run's state.
extern constinit thread_local Rand state;

// 64-bit left rotation.
constexpr std::uint64_t rotl(std::uint64_t x, int k) {
  return std::rotl(x, k);
}

// One step of the generator: returns s0 + s1 of the state before the step.
inline std::uint64_t next(Rand& r) {
  const std::uint64_t s0 = r.s0;
  std::uint64_t s1 = r.s1;
  const std::uint64_t output = s0 + s1;
  s1 ^= s0;
  r.s0 = rotl(s0, 55) ^ s1 ^ (s1 << 14);
  r.s1 = rotl(s1, 36);
  return output;
}

// The published jump, equal to 2^64 calls of next.
void skipRandomNumbers(Rand& r);

// A jump of the generator by a fixed number of steps. The step is linear over GF(2), so n steps
// are a polynomial in the step of degree below 128: x^n modulo the step's characteristic
// polynomial. Bit k of `low` (k < 64) or of `high` (k ≥ 64, bit k − 64) is the coefficient of x^k.
struct Jump {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const Jump&) const = default;
};

// The jump by `steps` steps; `steps_high` adds steps_high · 2^64, so that a jump can reach the
// whole period 2^128 − 1 (a jump by the period − t undoes t steps).
Jump jumpBy(std::uint64_t steps, std::uint64_t steps_high = 0);

// The jump by the steps of a and b together.
Jump combine(const Jump& a, const Jump& b);

// The characteristic polynomial of the step without its leading term x^128, in the layout of a
// jump; found once from the generator's own output.
Jump characteristicPolynomial();

// The states that jumps lead to from `r`, in one pass of 128 steps: to[k] is where jumps[k]
// leads.
void jumpEach(Rand r, std::span<const Jump> jumps, std::span<Rand> to);

// The same for a fixed number of jumps.
template <std::size_t N>
std::array<Rand, N> jumpEach(Rand r, const std::array<Jump, N>& jumps) {
  std::array<Rand, N> to{};
  jumpEach(r, jumps, to);
  return to;
}

// The state after the jump's steps from `r`.
inline Rand jumped(const Rand& r, const Jump& jump) {
  return jumpEach<1>(r, {jump})[0];
}

// A generator seeded from a signed seed; seed 0 stands for 2147483647.
Rand initRand(std::int64_t seed);

// Seeds the process-wide state.
void randomize(std::int64_t seed);

// The rejection threshold of an unsigned-bound draw: outputs above it are drawn again. The
// remainder is taken modulo max itself, not max + 1.
constexpr std::uint64_t randLimit(std::uint64_t max) {
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  return kAll - kAll % max;
}

// The unsigned-bound draw for a bound fixed ahead of many draws: the rejection limit is computed
// once, and a bound of 2^k − 1 reduces with a mask, which gives the same value as mod 2^k.
class BoundedDraw {
 public:
  constexpr explicit BoundedDraw(std::uint64_t max)
      : max_(max),
        limit_(max == 0 || max == std::numeric_limits<std::uint64_t>::max()
                   ? std::numeric_limits<std::uint64_t>::max()
                   : randLimit(max)),
        is_mask_((max & (max + 1)) == 0) {}

  std::uint64_t operator()(Rand& r) const {
    if (max_ == 0) return 0;
    std::uint64_t x;
    do {
      x = next(r);
    } while (x > limit_);
    return reduce(x);
  }

  // Whether the draw takes no step at all.
  bool takesNoStep() const { return max_ == 0; }
  // Outputs above the limit are drawn again.
  std::uint64_t limit() const { return limit_; }
  // The value of an output that was not drawn again.
  std::uint64_t reduce(std::uint64_t x) const { return is_mask_ ? x & max_ : x % (max_ + 1); }

 private:
  std::uint64_t max_;
  std::uint64_t limit_;
  bool is_mask_;
};

// The unsigned-bound draw with a bound known at compile time, so the reduction needs no division.
template <std::uint64_t kMax>
inline std::uint64_t randFixed(Rand& r) {
  static_assert(kMax > 0 && kMax < std::numeric_limits<std::uint64_t>::max());
  constexpr std::uint64_t kLimit = randLimit(kMax);
  std::uint64_t x;
  do {
    x = next(r);
  } while (x > kLimit);
  return x % (kMax + 1);
}

// A uniform integer in 0 … max: outputs above (2^64 − 1) − ((2^64 − 1) mod max) are drawn again,
// then reduced mod max + 1. Max 0 consumes no step; max 2^64 − 1 returns one output unchanged.
inline std::uint64_t rand(Rand& r, std::uint64_t max) {
  return BoundedDraw(max)(r);
}

// A uniform integer in 0 … max from `state`; a negative max raises RangeDefect.
std::int64_t rand(std::int64_t max);

// A uniform integer in a … b (a ≤ b) from `state`; a = b consumes no step.
std::int64_t rand(std::int64_t a, std::int64_t b);

// A uniform float in [0, max), built from the top 52 bits of one output.
inline double randFloat(Rand& r, double max) {
  const std::uint64_t bits = (next(r) >> 12) | 0x3FF0000000000000ULL;
  return (std::bit_cast<double>(bits) - 1.0) * max;
}

// The same from `state`.
inline double rand(double max) {
  return randFloat(state, max);
}

}  // namespace turtles
