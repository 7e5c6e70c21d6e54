#include "runtime/random.hpp"

#include <array>
#include <string>

#include "runtime/failure.hpp"

namespace turtles {

constinit thread_local Rand state = kDefaultRandSeed;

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

namespace {

constexpr int kDegree = 128;

// The characteristic polynomial by Berlekamp–Massey over the lowest bit of s0, a linear function
// of the state: 2 · 128 terms of a sequence with a recurrence of order 128 fix the recurrence.
// The period 2^128 − 1 makes the polynomial irreducible, so every such sequence has order 128.
Jump deriveCharacteristicPolynomial() {
  constexpr int kTerms = 2 * kDegree;
  std::array<std::uint8_t, kTerms> sequence{};
  Rand r = kDefaultRandSeed;
  for (std::uint8_t& term : sequence) {
    term = static_cast<std::uint8_t>(r.s0 & 1U);
    next(r);
  }
  // connection[i] is the coefficient of the term i back; connection[0] = 1.
  std::array<std::uint8_t, kTerms + 1> connection{}, previous{};
  connection[0] = previous[0] = 1;
  int order = 0;
  int shift = 1;
  for (int n = 0; n < kTerms; ++n) {
    std::uint8_t discrepancy = sequence[n];
    for (int i = 1; i <= order; ++i)
      discrepancy = static_cast<std::uint8_t>(discrepancy ^ (connection[i] & sequence[n - i]));
    if (discrepancy == 0) {
      ++shift;
      continue;
    }
    const auto before = connection;
    for (int i = 0; i + shift <= kTerms; ++i) connection[i + shift] ^= previous[i];
    if (2 * order <= n) {
      order = n + 1 - order;
      previous = before;
      shift = 1;
    } else {
      ++shift;
    }
  }
  if (order != kDegree) {
    raise(FailureKind::Defect, "the generator's recurrence has order " + std::to_string(order) +
                                   ", not " + std::to_string(kDegree) + ".");
  }
  // x^128 + c1 x^127 + … + c128: the coefficient of x^k is connection[128 − k].
  Jump polynomial;
  for (int k = 0; k < kDegree; ++k) {
    const std::uint64_t bit = connection[kDegree - k];
    if (k < 64) {
      polynomial.low |= bit << k;
    } else {
      polynomial.high |= bit << (k - 64);
    }
  }
  return polynomial;
}

// a · x modulo the characteristic polynomial p.
Jump timesX(const Jump& a, const Jump& p) {
  const std::uint64_t overflow = 0 - (a.high >> 63);
  return {(a.low << 1) ^ (p.low & overflow), ((a.high << 1) | (a.low >> 63)) ^ (p.high & overflow)};
}

bool coefficient(const Jump& a, int k) {
  return (((k < 64 ? a.low : a.high) >> (k & 63)) & 1U) != 0;
}

}  // namespace

Jump characteristicPolynomial() {
  static const Jump polynomial = deriveCharacteristicPolynomial();
  return polynomial;
}

void jumpEach(Rand r, std::span<const Jump> jumps, std::span<Rand> to) {
  for (Rand& start : to) start = Rand{0, 0};
  // Masks, not branches: the coefficients are as good as random, and a branch on each would be
  // mispredicted half the time.
  for (int k = 0; k < kDegree; ++k) {
    const int shift = k & 63;
    for (std::size_t j = 0; j < jumps.size(); ++j) {
      const std::uint64_t word = k < 64 ? jumps[j].low : jumps[j].high;
      const std::uint64_t take = 0 - ((word >> shift) & 1U);
      to[j].s0 ^= r.s0 & take;
      to[j].s1 ^= r.s1 & take;
    }
    next(r);
  }
}

Jump combine(const Jump& a, const Jump& b) {
  const Jump p = characteristicPolynomial();
  Jump product;
  for (int k = kDegree - 1; k >= 0; --k) {
    product = timesX(product, p);
    if (coefficient(b, k)) {
      product.low ^= a.low;
      product.high ^= a.high;
    }
  }
  return product;
}

Jump jumpBy(std::uint64_t steps, std::uint64_t steps_high) {
  const Jump p = characteristicPolynomial();
  const Jump exponent{steps, steps_high};
  // x^steps, from the highest set bit of the exponent down: square, then times x for a set bit.
  Jump power{1, 0};
  bool started = false;
  for (int k = kDegree - 1; k >= 0; --k) {
    if (started) power = combine(power, power);
    if (coefficient(exponent, k)) {
      power = timesX(power, p);
      started = true;
    }
  }
  return power;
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
