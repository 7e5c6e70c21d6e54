#include "refill_lanes.hpp"

#include <cstring>
#include <type_traits>

#include "lanes.hpp"
#include "refill.hpp"

#if defined(__x86_64__)
#define TURTLES_LANE_DRAWS 1
#endif

namespace turtles {

namespace {

#ifdef TURTLES_LANE_DRAWS

namespace four {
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
[[gnu::target("avx2")]] bool drawWordsInFourLanes(const LaneJob& job, Rand& end) {
  return four::drawWordsInLanes<4, Word>(job, end);
}

template <typename Word>
[[gnu::target("avx512f")]] bool drawWordsInEightLanes(const LaneJob& job, Rand& end) {
  return eight::drawWordsInLanes<8, Word>(job, end);
}

template <typename Word>
bool drawWords(const LaneJob& job, Rand& end) {
  return job.lanes == 8 ? drawWordsInEightLanes<Word>(job, end)
                        : drawWordsInFourLanes<Word>(job, end);
}

std::size_t detectWidestLaneDraws() {
  if (__builtin_cpu_supports("avx512f") != 0) return 8;
  return __builtin_cpu_supports("avx2") != 0 ? 4 : 0;
}

#else

template <typename Word>
bool drawWords(const LaneJob&, Rand&) {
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
  return narrow ? drawWords<std::uint16_t>(job, end) : drawWords<std::uint32_t>(job, end);
}

}  // namespace turtles
