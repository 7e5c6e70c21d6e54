#include "runtime/random.hpp"

#include "runtime/failure.hpp"

namespace turtles {

Rand state = kDefaultRandSeed;

void skipRandomNumbers(Rand& r) {
  constexpr std::uint64_t kJump[] = {0xBEAC0467EBA5FACBULL, 0xD86B048B86AA9922ULL};
  std::uint64_t j0 = 0;
  std::uint64_t j1 = 0;
  for (std::uint64_t word : kJump) {
    for (int bit = 0; bit < 64; ++bit) {
      if ((word >> bit) & 1U) {
        j0 ^= r.s0;
        j1 ^= r.s1;
      }
      next(r);
    }
  }
  r.s0 = j0;
  r.s1 = j1;
}

Rand initRand(std::int64_t seed) {
  if (seed == 0) seed = 0x7FFFFFFF;
  // The shift propagates the sign: a negative seed gives s0 sixteen leading ones.
  Rand r{static_cast<std::uint64_t>(seed >> 16), static_cast<std::uint64_t>(seed & 0xFFFF)};
  skipRandomNumbers(r);
  next(r);
  return r;
}

void randomize(std::int64_t seed) {
  state = initRand(seed);
}

std::int64_t rand(std::int64_t max) {
  checkedRange(max, 0, std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(rand(state, static_cast<std::uint64_t>(max)));
}

std::int64_t rand(std::int64_t a, std::int64_t b) {
  const std::uint64_t span = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  if (span == 0) return a;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + rand(state, span));
}

}  // namespace turtles
