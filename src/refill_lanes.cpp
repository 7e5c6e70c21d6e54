#include "refill_lanes.hpp"

#include <cstring>

#include "lanes.hpp"
#include "refill.hpp"

#if defined(__x86_64__)
#define TURTLES_LANE_DRAWS 1
#endif

namespace turtles {

namespace {

#ifdef TURTLES_LANE_DRAWS

#define TURTLES_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

// Four generators, one per lane.
struct LaneState {
  U64x4 s0;
  U64x4 s1;
};

TURTLES_AVX2 U64x4 rotateLeft(U64x4 x, int k) {
  return (x << k) | (x >> (64 - k));
}

// One step of each lane, as next() does it.
TURTLES_AVX2 U64x4 step(LaneState& g) {
  const U64x4 s0 = g.s0;
  const U64x4 output = s0 + g.s1;
  const U64x4 s1 = g.s1 ^ s0;
  g.s0 = rotateLeft(s0, 55) ^ s1 ^ (s1 << 14);
  g.s1 = rotateLeft(s1, 36);
  return output;
}

// All ones in each 32-bit half of x that is all ones.
TURTLES_AVX2 U64x4 halvesAllOnes(U64x4 x) {
  return bitCast<U64x4>(bitCast<U32x8>(x) == U32x8::all(0xFFFFFFFFU));
}

// Four consecutive words of each lane.
struct LaneWords {
  U64x2 lane[kRefillLanes];
};

// Four draws of each lane, v0 … v3, as each lane's four words: the low 32 bits of its draws.
TURTLES_AVX2 LaneWords byLane(U64x4 v0, U64x4 v1, U64x4 v2, U64x4 v3) {
  const LanePairs pairs = pairLanes(lowHalvesOf(v0, v1), lowHalvesOf(v2, v3));
  return {
      {lowHalf(pairs.first), lowHalf(pairs.second), highHalf(pairs.first), highHalf(pairs.second)}};
}

// All ones in the lanes whose gene draw x keeps the fresh word: x mod 101 < 3. With x = h · 2^32
// + l, x ≡ (2^32 mod 101) · h + l = y, below 2^39, so y + 1/2 is exact as a double, and the
// fraction of (y + 1/2) / 101, which is (y mod 101 + 1/2) / 101, lies at least 1/202 from 0, from
// 1 and from the threshold 3/101, far more than the error of the division.
TURTLES_AVX2 U64x4 keepsFresh(U64x4 x) {
  constexpr std::uint64_t kModulus = kGeneDrawMax + 1;
  constexpr std::uint64_t kWordMod = (std::uint64_t{1} << 32) % kModulus;
  constexpr std::uint64_t kTwoTo52 = 0x4330000000000000ULL;  // the double 2^52
  const U64x4 y = productOfLow32(x >> 32, U64x4::all(kWordMod)) + (x & U64x4::all(0xFFFFFFFFULL));
  // 2^52 + y, then less 2^52 − 1/2.
  const F64x4 y_and_half =
      bitCast<F64x4>(y | U64x4::all(kTwoTo52)) - F64x4::all(4503599627370495.5);
  const F64x4 ratio = y_and_half * F64x4::all(1.0 / static_cast<double>(kModulus));
  const F64x4 fraction = ratio - floor(ratio);
  return bitCast<U64x4>(
      fraction < F64x4::all(static_cast<double>(kKeepFreshBelow) / static_cast<double>(kModulus)));
}

// One word of each lane's starting state.
TURTLES_AVX2 U64x4 startingWords(const LaneJob& job, std::uint64_t Rand::*word) {
  return {U64x4::Vector{job.starts[0].*word, job.starts[1].*word, job.starts[2].*word,
                        job.starts[3].*word}};
}

// The lanes' children or parents in one round: a genome's words per lane.
template <typename Pointer>
using LaneGenomes = std::array<Pointer, kRefillLanes>;

// Stores four genome draws of each lane, v[0] … v[3], as words i … i + 3 of the lane's child.
TURTLES_AVX2 void storeDraws(const LaneGenomes<std::uint32_t*>& child, std::size_t i,
                             const U64x4* v) {
  const LaneWords words = byLane(v[0], v[1], v[2], v[3]);
  for (std::size_t j = 0; j < kRefillLanes; ++j) words.lane[j].store(child[j] + i);
}

// Keeps words i … i + 3 of each lane's child where its gene draws fresh[0] … fresh[3] say so and
// puts the parent's words in their place elsewhere.
TURTLES_AVX2 void inheritWords(const LaneGenomes<std::uint32_t*>& child,
                               const LaneGenomes<const std::uint32_t*>& parent, std::size_t i,
                               const U64x4* fresh) {
  const LaneWords keep = byLane(fresh[0], fresh[1], fresh[2], fresh[3]);
  for (std::size_t j = 0; j < kRefillLanes; ++j) {
    const U64x2 kept = U64x2::load(child[j] + i);
    selectBytes(keep.lane[j], kept, U64x2::load(parent[j] + i)).store(child[j] + i);
  }
}

// 16-bit words travel four to a 64-bit lane: word k of a lane's four in bits 16k … 16k + 15.

// Four genome draws of each lane, masked below 2^16, as its four 16-bit words.
TURTLES_AVX2 U64x4 packedByLane(const U64x4* v) {
  return (v[0] | (v[1] << 16)) | ((v[2] << 32) | (v[3] << 48));
}

// Four gene draws' masks of each lane, all ones or all zeros, as its four 16-bit masks.
TURTLES_AVX2 U64x4 packedMasks(const U64x4* fresh) {
  return piecesOf(fresh[0], fresh[1], fresh[2], fresh[3]);
}

template <typename Pointer>
TURTLES_AVX2 U64x4 loadByLane(const LaneGenomes<Pointer>& from, std::size_t i) {
  std::uint64_t words[kRefillLanes];
  for (std::size_t j = 0; j < kRefillLanes; ++j)
    std::memcpy(&words[j], from[j] + i, sizeof words[j]);
  return U64x4::load(words);
}

TURTLES_AVX2 void storeByLane(const LaneGenomes<std::uint16_t*>& to, std::size_t i, U64x4 words) {
  for (std::size_t j = 0; j < kRefillLanes; ++j) {
    const std::uint64_t lane = words[j];
    std::memcpy(to[j] + i, &lane, sizeof lane);
  }
}

TURTLES_AVX2 void storeDraws(const LaneGenomes<std::uint16_t*>& child, std::size_t i,
                             const U64x4* v) {
  storeByLane(child, i, packedByLane(v));
}

TURTLES_AVX2 void inheritWords(const LaneGenomes<std::uint16_t*>& child,
                               const LaneGenomes<const std::uint16_t*>& parent, std::size_t i,
                               const U64x4* fresh) {
  storeByLane(child, i,
              selectBytes(packedMasks(fresh), loadByLane(child, i), loadByLane(parent, i)));
}

// The kernel for genomes whose words are kept as Word.
template <typename Word>
[[gnu::target("avx2")]] bool drawWordsInLanes(const LaneJob& job, Rand& end) {
  LaneState g{startingWords(job, &Rand::s0), startingWords(job, &Rand::s1)};
  const U64x4 word_mask = U64x4::all(job.word_mask);
  // A genome word of a width that divides 64 is never drawn again.
  const bool words_may_reject = job.word_limit != std::numeric_limits<std::uint64_t>::max();
  U64x4 rejected = U64x4::all(0);
  bool parent_rejected = false;
  Rand last_end{};
  constexpr std::size_t kLast = kRefillLanes - 1;
  for (std::size_t c = 0; c < job.rounds; ++c) {
    LaneGenomes<Word*> child{};
    LaneGenomes<const Word*> parent{};
    const U64x4 outputs = step(g);
    for (std::size_t j = 0; j < kRefillLanes; ++j) {
      const bool real = c < job.count[j];
      const std::size_t k = job.first[j] + c;
      parent_rejected = parent_rejected || (real && outputs[j] > job.parent.limit());
      const auto chosen = static_cast<std::size_t>(job.parent.reduce(outputs[j]));
      parent[j] = job.parent_genomes[chosen]->data<Word>();
      if (real) job.parents[k] = chosen;
      child[j] = (real ? job.child_genomes[k] : job.scratch)->data<Word>();
    }
    for (std::size_t i = 0; i < job.length; i += 4) {
      U64x4 v[4];
      for (U64x4& draw : v) {
        draw = step(g);
        if (words_may_reject) rejected = rejected | halvesAllOnes(draw);
        draw = draw & word_mask;
      }
      storeDraws(child, i, v);
    }
    for (std::size_t i = 0; i < job.length; i += 4) {
      U64x4 v[4];
      for (U64x4& draw : v) {
        draw = step(g);
        rejected = rejected | halvesAllOnes(draw);
        draw = keepsFresh(draw);
      }
      inheritWords(child, parent, i, v);
    }
    if (c + 1 == job.count[kLast]) last_end = Rand{g.s0[kLast], g.s1[kLast]};
  }
  if (parent_rejected || anyBitSet(rejected & U64x4::all(~0xFFFFFFFFULL))) return false;
  end = last_end;
  return true;
}

bool detectLaneDraws() {
  return __builtin_cpu_supports("avx2") != 0;
}

#else

template <typename Word>
bool drawWordsInLanes(const LaneJob&, Rand&) {
  return false;
}

bool detectLaneDraws() {
  return false;
}

#endif

}  // namespace

bool laneDrawsAvailable() {
  static const bool available = detectLaneDraws();
  return available;
}

bool drawInLanes(const LaneJob& job, bool narrow, Rand& end) {
  return narrow ? drawWordsInLanes<std::uint16_t>(job, end)
                : drawWordsInLanes<std::uint32_t>(job, end);
}

}  // namespace turtles
