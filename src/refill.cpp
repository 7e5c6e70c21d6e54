#include "refill.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "instruction_sets/any_bit.hpp"
#include "mutate.hpp"
#include "runtime/failure.hpp"
#include "turtle.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define TURTLES_LANE_DRAWS 1
#endif

namespace turtles {

namespace {

// The gene draw: rand(100), whose values 0, 1 and 2 keep the fresh word.
constexpr std::uint64_t kGeneModulus = 101;
constexpr std::uint64_t kKeepFreshBelow = 3;
constexpr std::uint64_t kGeneLimit = randLimit(kGeneModulus - 1);

// Every rejection limit of the lanes' draws lies at or above 2^64 − 2^32, so an output that a draw
// rejects has its high 32 bits all ones. The lanes gather that weaker sign, all ones in each half
// that is all ones, and keep only the high halves at the end; an output that has the sign and is
// kept after all (one in 2^32) merely sends the refill to the serial draws.
constexpr std::uint64_t kLeastLimit = std::numeric_limits<std::uint64_t>::max() - 0xFFFFFFFFULL;
static_assert(kGeneLimit >= kLeastLimit);

// Fewer children than this per lane are not worth the jumps.
constexpr std::size_t kLeastPerLane = 2;
constexpr std::size_t kLanes = 4;

// The first child of lane j, when the first `extra` lanes take per_lane + 1 children and the
// others per_lane.
std::size_t firstOfLane(std::size_t j, std::size_t per_lane, std::size_t extra) {
  return j * per_lane + std::min(j, extra);
}

// What the lanes draw: lane j draws count[j] children from child first[j] on, the first lanes one
// child more than the last, whose state after its last child is the refill's.
struct LaneJob {
  std::array<Rand, kLanes> starts;
  std::array<std::size_t, kLanes> first;
  std::array<std::size_t, kLanes> count;
  std::size_t rounds;  // the largest count
  Genome* scratch;     // takes the words of a lane that has no child left
  std::size_t length;  // genome words, a multiple of 4
  BoundedDraw parent;
  std::uint64_t word_mask;
  std::uint64_t word_limit;
  const Genome* const* parent_genomes;
  Genome* const* child_genomes;
  std::size_t* parents;
};

#ifdef TURTLES_LANE_DRAWS

#define TURTLES_AVX2 __attribute__((target("avx2")))

// Four generators, one per 64-bit lane.
struct LaneState {
  __m256i s0;
  __m256i s1;
};

TURTLES_AVX2 inline __m256i rotateLeft(__m256i x, int k) {
  return _mm256_or_si256(_mm256_slli_epi64(x, k), _mm256_srli_epi64(x, 64 - k));
}

// One step of each lane, as next() does it.
TURTLES_AVX2 inline __m256i step(LaneState& g) {
  const __m256i s0 = g.s0;
  const __m256i output = _mm256_add_epi64(s0, g.s1);
  const __m256i s1 = _mm256_xor_si256(g.s1, s0);
  g.s0 = _mm256_xor_si256(_mm256_xor_si256(rotateLeft(s0, 55), s1), _mm256_slli_epi64(s1, 14));
  g.s1 = rotateLeft(s1, 36);
  return output;
}

TURTLES_AVX2 inline __m256i broadcast(std::uint64_t x) {
  return _mm256_set1_epi64x(static_cast<long long>(x));
}

// All ones in each 32-bit half of x that is all ones.
TURTLES_AVX2 inline __m256i halvesAllOnes(__m256i x) {
  return _mm256_cmpeq_epi32(x, _mm256_set1_epi32(-1));
}

// Four consecutive words of each lane.
struct LaneWords {
  __m128i lane[kLanes];
};

// Four draws of each lane, v0 … v3, as each lane's four words: the low 32 bits of its draws.
TURTLES_AVX2 inline LaneWords byLane(__m256i v0, __m256i v1, __m256i v2, __m256i v3) {
  constexpr int kOddWords = 0xAA;
  const __m256i a = _mm256_blend_epi32(v0, _mm256_slli_epi64(v1, 32), kOddWords);
  const __m256i b = _mm256_blend_epi32(v2, _mm256_slli_epi64(v3, 32), kOddWords);
  const __m256i low = _mm256_unpacklo_epi64(a, b);   // lanes 0 and 2
  const __m256i high = _mm256_unpackhi_epi64(a, b);  // lanes 1 and 3
  return {{_mm256_castsi256_si128(low), _mm256_castsi256_si128(high),
           _mm256_extracti128_si256(low, 1), _mm256_extracti128_si256(high, 1)}};
}

// All ones in the lanes whose gene draw x keeps the fresh word: x mod 101 < 3. With x = h · 2^32
// + l, x ≡ (2^32 mod 101) · h + l = y, below 2^39, so y + 1/2 is exact as a double, and the
// fraction of (y + 1/2) / 101, which is (y mod 101 + 1/2) / 101, lies at least 1/202 from 0, from
// 1 and from the threshold 3/101, far more than the error of the division.
TURTLES_AVX2 inline __m256i keepsFresh(__m256i x) {
  constexpr std::uint64_t kWordMod = (std::uint64_t{1} << 32) % kGeneModulus;
  constexpr std::uint64_t kTwoTo52 = 0x4330000000000000ULL;  // the double 2^52
  const __m256i y =
      _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), broadcast(kWordMod)),
                       _mm256_and_si256(x, broadcast(0xFFFFFFFFULL)));
  // 2^52 + y, then less 2^52 − 1/2.
  const __m256d y_and_half =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(y, broadcast(kTwoTo52))),
                    _mm256_set1_pd(4503599627370495.5));
  const __m256d ratio =
      _mm256_mul_pd(y_and_half, _mm256_set1_pd(1.0 / static_cast<double>(kGeneModulus)));
  const __m256d fraction =
      _mm256_sub_pd(ratio, _mm256_round_pd(ratio, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
  return _mm256_castpd_si256(_mm256_cmp_pd(
      fraction,
      _mm256_set1_pd(static_cast<double>(kKeepFreshBelow) / static_cast<double>(kGeneModulus)),
      _CMP_LT_OQ));
}

// One word of each lane's starting state.
TURTLES_AVX2 inline __m256i startingWords(const LaneJob& job, std::uint64_t Rand::*word) {
  return _mm256_set_epi64x(
      static_cast<long long>(job.starts[3].*word), static_cast<long long>(job.starts[2].*word),
      static_cast<long long>(job.starts[1].*word), static_cast<long long>(job.starts[0].*word));
}

// The lanes' children or parents in one round: a genome's words per lane.
template <typename Pointer>
using LaneGenomes = std::array<Pointer, kLanes>;

// Stores four genome draws of each lane, v[0] … v[3], as words i … i + 3 of the lane's child.
TURTLES_AVX2 inline void storeDraws(const LaneGenomes<std::uint32_t*>& child, std::size_t i,
                                    const __m256i* v) {
  const LaneWords words = byLane(v[0], v[1], v[2], v[3]);
  for (std::size_t j = 0; j < kLanes; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(child[j] + i), words.lane[j]);
  }
}

// Keeps words i … i + 3 of each lane's child where its gene draws fresh[0] … fresh[3] say so and
// puts the parent's words in their place elsewhere.
TURTLES_AVX2 inline void inheritWords(const LaneGenomes<std::uint32_t*>& child,
                                      const LaneGenomes<const std::uint32_t*>& parent,
                                      std::size_t i, const __m256i* fresh) {
  const LaneWords keep = byLane(fresh[0], fresh[1], fresh[2], fresh[3]);
  for (std::size_t j = 0; j < kLanes; ++j) {
    auto* to = reinterpret_cast<__m128i*>(child[j] + i);
    const __m128i inherited = _mm_loadu_si128(reinterpret_cast<const __m128i*>(parent[j] + i));
    _mm_storeu_si128(to, _mm_blendv_epi8(inherited, _mm_loadu_si128(to), keep.lane[j]));
  }
}

// 16-bit words travel four to a 64-bit lane: word k of a lane's four in bits 16k … 16k + 15.

// Four genome draws of each lane, masked below 2^16, as its four 16-bit words.
TURTLES_AVX2 inline __m256i packedByLane(const __m256i* v) {
  return _mm256_or_si256(_mm256_or_si256(v[0], _mm256_slli_epi64(v[1], 16)),
                         _mm256_or_si256(_mm256_slli_epi64(v[2], 32), _mm256_slli_epi64(v[3], 48)));
}

// Four gene draws' masks of each lane, all ones or all zeros, as its four 16-bit masks.
TURTLES_AVX2 inline __m256i packedMasks(const __m256i* fresh) {
  // Bit i of a blend's immediate takes 16-bit word i of each 128-bit half from the second operand.
  const __m256i first_two = _mm256_blend_epi16(fresh[0], fresh[1], 0x22);
  const __m256i last_two = _mm256_blend_epi16(fresh[2], fresh[3], 0x88);
  return _mm256_blend_epi16(first_two, last_two, 0xCC);
}

template <typename Pointer>
TURTLES_AVX2 inline __m256i loadByLane(const LaneGenomes<Pointer>& from, std::size_t i) {
  std::uint64_t words[kLanes];
  for (std::size_t j = 0; j < kLanes; ++j) std::memcpy(&words[j], from[j] + i, sizeof words[j]);
  return _mm256_set_epi64x(static_cast<long long>(words[3]), static_cast<long long>(words[2]),
                           static_cast<long long>(words[1]), static_cast<long long>(words[0]));
}

TURTLES_AVX2 inline void storeByLane(const LaneGenomes<std::uint16_t*>& to, std::size_t i,
                                     __m256i words) {
  const __m128i low = _mm256_castsi256_si128(words);        // lanes 0 and 1
  const __m128i high = _mm256_extracti128_si256(words, 1);  // lanes 2 and 3
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to[0] + i), low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to[1] + i), _mm_srli_si128(low, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to[2] + i), high);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to[3] + i), _mm_srli_si128(high, 8));
}

TURTLES_AVX2 inline void storeDraws(const LaneGenomes<std::uint16_t*>& child, std::size_t i,
                                    const __m256i* v) {
  storeByLane(child, i, packedByLane(v));
}

TURTLES_AVX2 inline void inheritWords(const LaneGenomes<std::uint16_t*>& child,
                                      const LaneGenomes<const std::uint16_t*>& parent,
                                      std::size_t i, const __m256i* fresh) {
  storeByLane(child, i,
              _mm256_blendv_epi8(loadByLane(parent, i), loadByLane(child, i), packedMasks(fresh)));
}

// Draws the job's children, whose genomes keep their words as Word; false if any lane drew an
// output that its draw rejects (a lane with no child left may also say so, rarely and harmlessly),
// and then nothing it wrote counts. Otherwise `end` is the last lane's state after its last child.
template <typename Word>
TURTLES_AVX2 bool drawInLanes(const LaneJob& job, Rand& end) {
  LaneState g{startingWords(job, &Rand::s0), startingWords(job, &Rand::s1)};
  const __m256i word_mask = broadcast(job.word_mask);
  // A genome word of a width that divides 64 is never drawn again.
  const bool words_may_reject = job.word_limit != std::numeric_limits<std::uint64_t>::max();
  __m256i rejected = _mm256_setzero_si256();
  bool parent_rejected = false;
  alignas(32) std::uint64_t outputs[kLanes];
  alignas(32) std::uint64_t s0[kLanes];
  alignas(32) std::uint64_t s1[kLanes];
  for (std::size_t c = 0; c < job.rounds; ++c) {
    LaneGenomes<Word*> child{};
    LaneGenomes<const Word*> parent{};
    _mm256_store_si256(reinterpret_cast<__m256i*>(outputs), step(g));
    for (std::size_t j = 0; j < kLanes; ++j) {
      const bool real = c < job.count[j];
      const std::size_t k = job.first[j] + c;
      parent_rejected = parent_rejected || (real && outputs[j] > job.parent.limit());
      const auto chosen = static_cast<std::size_t>(job.parent.reduce(outputs[j]));
      parent[j] = job.parent_genomes[chosen]->data<Word>();
      if (real) job.parents[k] = chosen;
      child[j] = (real ? job.child_genomes[k] : job.scratch)->data<Word>();
    }
    for (std::size_t i = 0; i < job.length; i += 4) {
      __m256i v[4];
      for (__m256i& draw : v) {
        draw = step(g);
        if (words_may_reject) rejected = _mm256_or_si256(rejected, halvesAllOnes(draw));
        draw = _mm256_and_si256(draw, word_mask);
      }
      storeDraws(child, i, v);
    }
    for (std::size_t i = 0; i < job.length; i += 4) {
      __m256i v[4];
      for (__m256i& draw : v) {
        draw = step(g);
        rejected = _mm256_or_si256(rejected, halvesAllOnes(draw));
        draw = keepsFresh(draw);
      }
      inheritWords(child, parent, i, v);
    }
    if (c + 1 == job.count[kLanes - 1]) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(s0), g.s0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(s1), g.s1);
    }
  }
  if (parent_rejected || _mm256_testz_si256(rejected, broadcast(~0xFFFFFFFFULL)) == 0) return false;
  end = Rand{s0[kLanes - 1], s1[kLanes - 1]};
  return true;
}

bool detectLaneDraws() {
  return __builtin_cpu_supports("avx2") != 0;
}

#else

template <typename Word>
bool drawInLanes(const LaneJob&, Rand&) {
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

Breeder::Breeder(const Input& input, InstructionSet set, bool lanes)
    : set_(set),
      bits_(input.bits),
      length_(static_cast<std::size_t>(anybitGeometry(input.bits).length)),
      // The lanes draw anybit words.
      lanes_(set == InstructionSet::Anybit && lanes && laneDrawsAvailable() && length_ % 4 == 0),
      lane_jumps_(static_cast<std::size_t>(std::max<std::int64_t>(input.population, 0)) + 1) {}

const std::array<Jump, 3>& Breeder::laneJumps(std::size_t per_lane, std::size_t extra) {
  const std::size_t index = per_lane * kLanes + extra;
  if (index >= lane_jumps_.size()) lane_jumps_.resize(index + 1);
  std::optional<std::array<Jump, 3>>& known = lane_jumps_[index];
  if (!known) {
    // A child takes a parent draw and two draws per gene.
    const std::uint64_t stride = 1 + 2 * length_;
    std::array<Jump, 3> jumps;
    for (std::size_t j = 1; j < kLanes; ++j) {
      jumps[j - 1] = jumpBy(static_cast<std::uint64_t>(firstOfLane(j, per_lane, extra)) * stride);
    }
    known = jumps;
  }
  return *known;
}

void Breeder::refill(Population& turtles, std::size_t population, Population& spare) {
  parents_.clear();
  const std::size_t survivors = turtles.size();
  if (survivors >= population) return;
  if (survivors == 0) raise(FailureKind::Defect, "a refill needs at least one parent.");
  const std::size_t children = population - survivors;
  const BoundedDraw parent_draw(survivors - 1);

  parent_genomes_.clear();
  for (std::size_t k = 0; k < survivors; ++k) {
    const Genome& genome = turtles[k]->instructions;
    checkedRange(static_cast<std::int64_t>(genome.size()), static_cast<std::int64_t>(length_),
                 static_cast<std::int64_t>(length_));
    parent_genomes_.push_back(&genome);
  }
  child_genomes_.clear();
  for (std::size_t k = 0; k < children; ++k) {
    TurtleRef child;
    // A dropped turtle that nothing else holds lends its storage to the child.
    if (!spare.empty() && spare.back().use_count() == 1) {
      child = std::move(spare.back());
      spare.pop_back();
    } else {
      child = std::make_shared<Turtle>();
    }
    prepareTurtle(*child, set_, bits_);
    child_genomes_.push_back(&child->instructions);
    turtles.push_back(std::move(child));
  }
  parents_.resize(children);

  // A lone survivor's parent draw takes no step, which the lanes' stride leaves out.
  std::size_t drawn = 0;
  const std::size_t per_lane = children / kLanes;
  const std::size_t extra = children % kLanes;  // the first lanes' one child more
  const std::uint64_t word_mask = anybitGeometry(bits_).word_mask;
  const std::uint64_t word_limit = BoundedDraw(word_mask).limit();
  if (lanes_ && !parent_draw.takesNoStep() && per_lane >= kLeastPerLane &&
      word_limit >= kLeastLimit) {
    const std::array<Jump, 3>& jumps = laneJumps(per_lane, extra);
    const std::array<Rand, 3> others = jumpEach(state, jumps);
    std::array<std::size_t, kLanes> first{};
    std::array<std::size_t, kLanes> count{};
    for (std::size_t j = 0; j < kLanes; ++j) {
      first[j] = firstOfLane(j, per_lane, extra);
      count[j] = per_lane + (j < extra ? 1 : 0);
    }
    scratch_.resize(bits_, length_);
    const LaneJob job{{state, others[0], others[1], others[2]},
                      first,
                      count,
                      per_lane + (extra > 0 ? 1 : 0),
                      &scratch_,
                      length_,
                      parent_draw,
                      word_mask,
                      word_limit,
                      parent_genomes_.data(),
                      child_genomes_.data(),
                      parents_.data()};
    ++counts_.lane_refills;
    // The storage of the genomes, chosen once for the refill.
    const bool drawn_in_lanes = Genome::narrowFor(bits_) ? drawInLanes<std::uint16_t>(job, state)
                                                         : drawInLanes<std::uint32_t>(job, state);
    if (drawn_in_lanes) {
      drawn = children;
    } else {
      ++counts_.fallbacks;
    }
  }
  for (std::size_t k = drawn; k < children; ++k) {
    parents_[k] = static_cast<std::size_t>(parent_draw(state));
    mutateInto(*turtles[survivors + k], *turtles[parents_[k]], set_, bits_);
  }
}

}  // namespace turtles
