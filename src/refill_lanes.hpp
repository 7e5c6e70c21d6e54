// The refill's lane kernel: four or eight runs of consecutive children drawn side by side, each
// lane a generator of its own, started where its first child's stretch of the stream begins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "genome.hpp"
#include "instruction_set.hpp"
#include "mutate.hpp"
#include "runtime/random.hpp"
#include "turtle_type.hpp"

namespace turtles {

// A job's lanes: 4 in AVX2, 8 in AVX-512.
inline constexpr std::size_t kMostRefillLanes = 8;

// The most lanes in which this processor draws children: 8, 4, or 0 where it has no lanes.
std::size_t widestLaneDraws();
// Whether it draws children in lanes at all.
bool laneDrawsAvailable();

// Every rejection limit that the lanes' draws can meet lies at or above 2^64 − 2^32, so an output
// that a draw rejects has its high 32 bits all ones. The lanes gather that weaker sign, and an
// output that has it and is kept after all (one in 2^32) merely sends the refill to the serial
// draws. A genome word's draw has a limit this high only for some widths; the Breeder checks.
inline constexpr std::uint64_t kLeastLaneLimit =
    std::numeric_limits<std::uint64_t>::max() - 0xFFFFFFFFULL;
static_assert(randLimit(kGeneDrawMax) >= kLeastLaneLimit);

// What the lanes draw: lane j of `lanes` (4 or 8) draws count[j] children from child first[j] on,
// the first lanes one child more than the last, whose state after its last child is the refill's.
// The job is lanes first_lane … first_lane + lanes − 1 of its refill, whose lane k starts where
// jumps[k − 1] leads from `base`, and lane 0 at `base` itself: the job makes its lanes' starts
// itself, on the thread that draws it.
struct LaneJob {
  std::size_t lanes;
  Rand base;
  const Jump* jumps;
  std::size_t first_lane;
  std::array<std::size_t, kMostRefillLanes> first{};
  std::array<std::size_t, kMostRefillLanes> count{};
  std::size_t rounds = 0;  // the largest count
  Genome* scratch;         // takes the words of a lane that has no child left
  std::uint64_t* held;     // room for a round's 16-bit genome draws: length / 4 · lanes words
  std::size_t length;      // genome words, a multiple of 4
  BoundedDraw parent;
  std::uint64_t word_mask;
  std::uint64_t word_limit;
  const Genome* const* parent_genomes;
  Turtle* const* children;  // each made ready for its words (prepareTurtle) by the job
  InstructionSet set;
  std::int64_t bits;
  std::size_t* parents;
  // Whether each child came out with its parent's very genome, 1 or 0: compared by the job, on
  // the thread that drew them.
  std::uint8_t* same_genomes;
};

// What the lanes of one job gave: whether every draw was kept, and then the state of its last
// lane after its last child.
struct LaneOutcome {
  bool drawn = false;
  Rand end{};
};

// The lanes' starts of a job, as the kernel takes them.
struct LaneStarts {
  std::array<Rand, kMostRefillLanes> starts;
};

// Draws the job's children, whose genomes keep their words in 16 bits when `narrow`, else in 32;
// false if any lane drew an output that its draw rejects (a lane with no child left may also say
// so, rarely and harmlessly), and then nothing it wrote counts. Otherwise `end` is the last lane's
// state after its last child. Only for a job of at most widestLaneDraws() lanes.
bool drawInLanes(const LaneJob& job, bool narrow, Rand& end);

}  // namespace turtles
