/*
 * Draws a job's children in four or eight vector lanes, with the processor checked at run time for
 * the widest it can carry. drawInLanes readies the children, works out where each lane's generator
 * starts, and hands both to a kernel built from one include under two instruction sets. Words of
 * 32 bits are compared with their parents' only once the kernel has reported success.
 */
#include "refill_lanes.hpp"

#include <cstring>
#include <span>
#include <type_traits>

#include "lanes.hpp"
#include "turtle.hpp"

#if defined(__x86_64__)
#define TURTLES_LANE_DRAWS 1
#endif

namespace turtles {

namespace {

#ifdef TURTLES_LANE_DRAWS

namespace four {
// The kernel's pieces are always inlined, which needs a caller with the same target; hence a
// namespace for each width, and wrappers below that repeat its target attribute.
#define TURTLES_LANE_PIECE [[gnu::target("avx2"), gnu::always_inline]] inline
#include "refill_lanes_kernel.inc"
#undef TURTLES_LANE_PIECE
}  // namespace four

namespace eight {
#define TURTLES_LANE_PIECE [[gnu::target("avx512f"), gnu::always_inline]] inline
#include "refill_lanes_kernel.inc"
#undef TURTLES_LANE_PIECE
}  // namespace eight

template <typename Word>
[[gnu::target("avx2")]] bool drawWordsInFourLanes(const LaneJob& job, const LaneStarts& lanes,
                                                  Rand& end) {
  return four::drawWordsInLanes<4, Word>(job, lanes, end);
}

template <typename Word>
[[gnu::target("avx512f")]] bool drawWordsInEightLanes(const LaneJob& job, const LaneStarts& lanes,
                                                      Rand& end) {
  return eight::drawWordsInLanes<8, Word>(job, lanes, end);
}

template <typename Word>
bool drawWords(const LaneJob& job, const LaneStarts& lanes, Rand& end) {
  // Any count other than 8 takes the four-lane kernel, so job.lanes must be 4 or 8.
  return job.lanes == 8 ? drawWordsInEightLanes<Word>(job, lanes, end)
                        : drawWordsInFourLanes<Word>(job, lanes, end);
}

std::size_t detectWidestLaneDraws() {
  // The wider set is tested first, since a processor with AVX-512 would also pass the AVX2 test.
  if (__builtin_cpu_supports("avx512f") != 0) return 8;
  return __builtin_cpu_supports("avx2") != 0 ? 4 : 0;
}

#else

template <typename Word>
bool drawWords(const LaneJob&, const LaneStarts&, Rand&) {
  return false;
}

std::size_t detectWidestLaneDraws() {
  return 0;
}

#endif

}  // namespace

std::size_t widestLaneDraws() {
  static const std::size_t widest = detectWidestLaneDraws();
  return widest;
}

bool laneDrawsAvailable() {
  return widestLaneDraws() > 0;
}

bool drawInLanes(const LaneJob& job, bool narrow, Rand& end) {
  for (std::size_t j = 0; j < job.lanes; ++j) {
    for (std::size_t c = job.first[j]; c < job.first[j] + job.count[j]; ++c) {
      prepareTurtle(*job.children[c], job.set, job.bits);
    }
  }
  // The refill's first lane starts at the base itself, every other one a jump from it.
  LaneStarts lanes;
  // With first_lane 0 and 4 lanes, lane 0 takes the base and jumps[0] to jumps[2] start lanes 1 to
  // 3; with first_lane 4, jumps[3] to jumps[6] start all four.
  const std::size_t jumped = job.first_lane == 0 ? 1 : 0;
  if (jumped == 1) lanes.starts[0] = job.base;
  jumpEach(job.base, std::span(job.jumps + job.first_lane + jumped - 1, job.lanes - jumped),
           std::span(lanes.starts).subspan(jumped, job.lanes - jumped));
  const bool drawn = narrow ? drawWords<std::uint16_t>(job, lanes, end)
                            : drawWords<std::uint32_t>(job, lanes, end);
  if (!drawn) return false;
  // The kernel compares 16-bit genomes itself, round by round.
  if (narrow) return true;
  for (std::size_t j = 0; j < job.lanes; ++j) {
    for (std::size_t c = job.first[j]; c < job.first[j] + job.count[j]; ++c) {
      job.same_genomes[c] =
          job.children[c]->instructions == *job.parent_genomes[job.parents[c]] ? 1 : 0;
    }
  }
  return true;
}

}  // namespace turtles
