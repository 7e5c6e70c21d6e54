#include "score.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "lanes.hpp"
#include "runtime/failure.hpp"

namespace turtles {

namespace {

constexpr double kReward = 100.0;
constexpr double kFalloff = -0.2;

double rewardAt(double distance) {
  return kReward * std::exp(kFalloff * distance);
}

// Distances on a map of this side or less fit a 16-bit lane: at most 2 · 16383.
constexpr std::int64_t kMaxLaneSide = 16384;
// And a byte, unsigned: at most 2 · 127.
constexpr std::int64_t kMaxByteSide = 128;
// Coordinates of a map of this side or less fit an unsigned byte, and so do the nearest distances
// of most walks, which start on the centre cell, from which no treasure is much farther than 255
// steps: a walk with a treasure 255 steps away or more is measured again in 16-bit lanes.
constexpr std::int64_t kMaxFarByteSide = 256;
// Cells beyond this many get no visit table, and their walks are not deduplicated.
constexpr std::int64_t kMaxSeenCells = std::int64_t{1} << 22;
// Walks are deduplicated when there are at least this many vectors of treasures.
constexpr std::size_t kDeduplicateVectors = 8;

// Treasures are padded to whole vectors of the narrow lanes; the wide lanes, where the processor
// has them, take two such vectors at a time.
using Distances = I16x16;
using WideDistances = I16x32;
constexpr std::size_t kLanes = 16;
static_assert(sizeof(Distances) == kLanes * sizeof(std::int16_t));

// The lanes of a vector of distances.
template <typename D>
constexpr std::size_t kLanesOf = sizeof(D) / sizeof(typename D::Element);

// nearest[j] = min(nearest[j], |x − tx[j]| + |y − ty[j]|) for the G vectors of D treasures from
// j = 0, over all cells: each cell is broadcast once for all G vectors of treasures. Coordinates
// and their differences are lanes of C, as wide as D's, which the sums may need unsigned; in
// unsigned coordinates, as sizes of differences, with sums that stop at the largest value.
template <typename D, std::size_t G, typename C = D, typename Coordinate>
[[gnu::always_inline]] inline void nearestInBlock(const Coordinate* cell_x,
                                                  const Coordinate* cell_y, std::size_t cells,
                                                  const typename C::Element* treasure_x,
                                                  const typename C::Element* treasure_y,
                                                  typename D::Element* nearest) {
  constexpr std::size_t kL = kLanesOf<D>;
  C tx[G], ty[G];
  D best[G];
  for (std::size_t g = 0; g < G; ++g) {
    tx[g] = C::load(treasure_x + g * kL);
    ty[g] = C::load(treasure_y + g * kL);
    best[g] = D::load(nearest + g * kL);
  }
  for (std::size_t c = 0; c < cells; ++c) {
    const C x = C::all(static_cast<typename C::Element>(cell_x[c]));
    const C y = C::all(static_cast<typename C::Element>(cell_y[c]));
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) {
      if constexpr (std::is_unsigned_v<typename C::Element>) {
        best[g] = min(saturatingAdd(max(tx[g], x) - min(tx[g], x), max(ty[g], y) - min(ty[g], y)),
                      best[g]);
      } else {
        best[g] = min(bitCast<D>(abs(tx[g] - x)) + bitCast<D>(abs(ty[g] - y)), best[g]);
      }
    }
  }
  for (std::size_t g = 0; g < G; ++g) best[g].store(nearest + g * kL);
}

// Vectors of treasures measured in one pass over the cells: as many as stay in registers.
constexpr std::size_t kBlock = 4;

// nearest[j] = min(nearest[j], |x − tx[j]| + |y − ty[j]|) for every treasure j, over all cells,
// whose coordinates lie in 0 … 16383 (in 16 bits) or 0 … 127 (in bytes), in vectors of D as far
// as they fill and, in 16 bits, of the narrow lanes for the rest.
template <typename D, typename C = D, typename Coordinate>
[[gnu::always_inline]] inline void nearestOverCells(const Coordinate* cell_x,
                                                    const Coordinate* cell_y, std::size_t cells,
                                                    const typename C::Element* treasure_x,
                                                    const typename C::Element* treasure_y,
                                                    typename D::Element* nearest,
                                                    std::size_t padded_treasures) {
  constexpr std::size_t kL = kLanesOf<D>;
  std::size_t j = 0;
  for (; j + kBlock * kL <= padded_treasures; j += kBlock * kL) {
    nearestInBlock<D, kBlock, C>(cell_x, cell_y, cells, treasure_x + j, treasure_y + j,
                                 nearest + j);
  }
  switch ((padded_treasures - j) / kL) {
    case 3:
      nearestInBlock<D, 3, C>(cell_x, cell_y, cells, treasure_x + j, treasure_y + j, nearest + j);
      break;
    case 2:
      nearestInBlock<D, 2, C>(cell_x, cell_y, cells, treasure_x + j, treasure_y + j, nearest + j);
      break;
    case 1:
      nearestInBlock<D, 1, C>(cell_x, cell_y, cells, treasure_x + j, treasure_y + j, nearest + j);
      break;
    default:
      break;
  }
  // Treasures in bytes are padded to whole vectors of them.
  if constexpr (kL > kLanes && sizeof(typename D::Element) == sizeof(std::int16_t)) {
    j = padded_treasures / kL * kL;
    if (j < padded_treasures) {
      nearestInBlock<Distances, 1>(cell_x, cell_y, cells, treasure_x + j, treasure_y + j,
                                   nearest + j);
    }
  }
}

// On a map whose side is at most kMaxByteSide, a distance fits a byte: each coordinate lies in
// 0 … 127, so a difference fits a signed byte and the sum of two of their sizes, at most 254, an
// unsigned one. Twice the treasures of the 16-bit lanes then go in a vector, each at the same
// few instructions.
using ByteCoordinates = Lanes<std::int8_t, 32>;
using ByteDistances = Lanes<std::uint8_t, 32>;

[[gnu::target_clones("avx2", "default")]] void nearestDistances(
    const std::int16_t* cell_x, const std::int16_t* cell_y, std::size_t cells,
    const std::int8_t* treasure_x, const std::int8_t* treasure_y, std::uint8_t* nearest,
    std::size_t padded_treasures) {
  nearestOverCells<ByteDistances, ByteCoordinates>(cell_x, cell_y, cells, treasure_x, treasure_y,
                                                   nearest, padded_treasures);
}

[[gnu::target_clones("avx2", "default")]] void nearestDistances(
    const PathCoordinate* path_x, const PathCoordinate* path_y, std::size_t entries,
    const std::int8_t* treasure_x, const std::int8_t* treasure_y, std::uint8_t* nearest,
    std::size_t padded_treasures) {
  nearestOverCells<ByteDistances, ByteCoordinates>(path_x, path_y, entries, treasure_x, treasure_y,
                                                   nearest, padded_treasures);
}

// The same over the distinct cells of a walk.
[[gnu::target_clones("avx2", "default")]] void nearestDistances(
    const std::int16_t* cell_x, const std::int16_t* cell_y, std::size_t cells,
    const std::int16_t* treasure_x, const std::int16_t* treasure_y, std::int16_t* nearest,
    std::size_t padded_treasures) {
  nearestOverCells<Distances>(cell_x, cell_y, cells, treasure_x, treasure_y, nearest,
                              padded_treasures);
}

// The same over the entries of a path, each measured as often as it occurs.
[[gnu::target_clones("avx2", "default")]] void nearestDistances(
    const PathCoordinate* path_x, const PathCoordinate* path_y, std::size_t entries,
    const std::int16_t* treasure_x, const std::int16_t* treasure_y, std::int16_t* nearest,
    std::size_t padded_treasures) {
  nearestOverCells<Distances>(path_x, path_y, entries, treasure_x, treasure_y, nearest,
                              padded_treasures);
}

#if defined(__x86_64__)
// Both in the wide lanes, where wideScoringAvailable().
[[gnu::target("avx512bw")]] void nearestDistancesWide(const std::int16_t* cell_x,
                                                      const std::int16_t* cell_y, std::size_t cells,
                                                      const std::int16_t* treasure_x,
                                                      const std::int16_t* treasure_y,
                                                      std::int16_t* nearest,
                                                      std::size_t padded_treasures) {
  nearestOverCells<WideDistances>(cell_x, cell_y, cells, treasure_x, treasure_y, nearest,
                                  padded_treasures);
}

[[gnu::target("avx512bw")]] void nearestDistancesWide(
    const PathCoordinate* path_x, const PathCoordinate* path_y, std::size_t entries,
    const std::int16_t* treasure_x, const std::int16_t* treasure_y, std::int16_t* nearest,
    std::size_t padded_treasures) {
  nearestOverCells<WideDistances>(path_x, path_y, entries, treasure_x, treasure_y, nearest,
                                  padded_treasures);
}

bool detectWideScoring() {
  return __builtin_cpu_supports("avx512bw") != 0;
}

// On a map of side at most kMaxFarByteSide, in AVX2: unsigned byte coordinates, the sizes of their
// differences at most 255, and sums that stop at 255, so that every distance below 255 is exact.
template <typename Coordinate>
[[gnu::target("avx2")]] void nearestFarDistances(const Coordinate* cell_x, const Coordinate* cell_y,
                                                 std::size_t cells, const std::uint8_t* treasure_x,
                                                 const std::uint8_t* treasure_y,
                                                 std::uint8_t* nearest,
                                                 std::size_t padded_treasures) {
  nearestOverCells<U8x32>(cell_x, cell_y, cells, treasure_x, treasure_y, nearest, padded_treasures);
}

bool detectFarBytes() {
  return __builtin_cpu_supports("avx2") != 0;
}
#else
template <typename Coordinate>
void nearestDistancesWide(const Coordinate*, const Coordinate*, std::size_t, const std::int16_t*,
                          const std::int16_t*, std::int16_t*, std::size_t) {}

bool detectWideScoring() {
  return false;
}

template <typename Coordinate>
void nearestFarDistances(const Coordinate*, const Coordinate*, std::size_t, const std::uint8_t*,
                         const std::uint8_t*, std::uint8_t*, std::size_t) {}

bool detectFarBytes() {
  return false;
}
#endif

// The nearest distances of `cells` in the lanes that the scorer uses.
template <typename Coordinate>
void nearestIn(bool wide, const Coordinate* cell_x, const Coordinate* cell_y, std::size_t cells,
               const std::int16_t* treasure_x, const std::int16_t* treasure_y,
               std::int16_t* nearest, std::size_t padded_treasures) {
  if (wide) {
    nearestDistancesWide(cell_x, cell_y, cells, treasure_x, treasure_y, nearest, padded_treasures);
  } else {
    nearestDistances(cell_x, cell_y, cells, treasure_x, treasure_y, nearest, padded_treasures);
  }
}

// The largest coordinate of a path, as unsigned: a negative one counts as larger than any other.
std::uint32_t largestCoordinate(const PathCoordinate* path_x, const PathCoordinate* path_y,
                                std::size_t entries) {
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    largest = std::max(largest, static_cast<std::uint32_t>(path_x[i]));
    largest = std::max(largest, static_cast<std::uint32_t>(path_y[i]));
  }
  return largest;
}

// The treasures' coordinates as lanes of Element, padded to whole vectors of `lanes` with
// treasures at (0, 0), whose distances are never added; returns the padded count.
template <typename Element>
std::size_t padTreasures(const std::vector<Location>& treasures, std::size_t lanes,
                         std::vector<Element>& treasure_x, std::vector<Element>& treasure_y) {
  const std::size_t padded = (treasures.size() + lanes - 1) / lanes * lanes;
  treasure_x.assign(padded, 0);
  treasure_y.assign(padded, 0);
  for (std::size_t j = 0; j < treasures.size(); ++j) {
    treasure_x[j] = static_cast<Element>(treasures[j].x);
    treasure_y[j] = static_cast<Element>(treasures[j].y);
  }
  return padded;
}

}  // namespace

bool wideScoringAvailable() {
  static const bool available = detectWideScoring();
  return available;
}

bool farBytesAvailable() {
  static const bool available = detectFarBytes();
  return available;
}

Scorer::Scorer(const Map& map, bool allow_lanes, bool allow_wide, bool allow_bytes)
    : side_(std::max<std::int64_t>(static_cast<std::int64_t>(map.size()) - 1, 0)),
      treasures_(getTreasures(map)),
      use_lanes_(allow_lanes && side_ <= kMaxLaneSide),
      use_wide_(use_lanes_ && allow_wide && wideScoringAvailable()),
      use_bytes_(use_lanes_ && allow_bytes && side_ <= kMaxByteSide),
      // Where the processor has wide lanes, 16 bits in them measure as many treasures at once at
      // fewer instructions.
      use_far_bytes_(use_lanes_ && allow_bytes && !use_bytes_ && !use_wide_ &&
                     side_ <= kMaxFarByteSide && farBytesAvailable()) {
  // Distances are whole numbers, so the table holds the very values the formula gives.
  const std::int64_t farthest = 2 * side_;
  reward_.resize(static_cast<std::size_t>(farthest) + 1);
  for (std::int64_t d = 0; d <= farthest; ++d) {
    reward_[static_cast<std::size_t>(d)] = rewardAt(static_cast<double>(d));
  }
  if (!use_lanes_) return;
  const std::size_t padded = padTreasures(treasures_, kLanes, treasure_x_, treasure_y_);
  nearest_.resize(padded);
  if (use_bytes_) {
    byte_nearest_.resize(
        padTreasures(treasures_, kLanesOf<ByteDistances>, byte_treasure_x_, byte_treasure_y_));
  }
  if (use_far_bytes_) {
    byte_nearest_.resize(
        padTreasures(treasures_, kLanesOf<U8x32>, far_treasure_x_, far_treasure_y_));
  }
  // About a fifth of a walk's entries revisit a cell; removing them pays only where a cell meets
  // many vectors of treasures, so walks on maps of fewer treasures are measured entry by entry.
  deduplicate_ = padded / kLanes >= kDeduplicateVectors && side_ * side_ <= kMaxSeenCells;
  if (deduplicate_) seen_.assign(static_cast<std::size_t>(side_ * side_), 0);
}

std::int64_t Scorer::scoreOf(const Turtle& turtle) {
  double sum = 0.0;
  if (turtle.path_x.empty()) {
    // No cell was visited, so every distance keeps its "unset" mark −1.
    for (std::size_t j = 0; j < treasures_.size(); ++j) sum += rewardAt(-1.0);
  } else if (use_lanes_) {
    sum = vectorSum(turtle);
  } else {
    sum = scalarSum(turtle);
  }
  return checkedSub(static_cast<std::int64_t>(sum), turtle.steps / 5);
}

double Scorer::vectorSum(const Turtle& turtle) {
  const std::size_t walk_length = std::min(turtle.path_x.size(), turtle.path_y.size());
  const PathCoordinate* path_x = turtle.path_x.data();
  const PathCoordinate* path_y = turtle.path_y.data();
  const auto side = static_cast<std::uint64_t>(side_);
  // A run records only cells of the playing area.
  const auto checkCell = [this](std::int64_t x, std::int64_t y) {
    checkedRange(x, 0, side_ - 1);
    checkedRange(y, 0, side_ - 1);
  };
  if (!deduplicate_) {
    if (largestCoordinate(path_x, path_y, walk_length) >= side) {
      for (std::size_t i = 0; i < walk_length; ++i) checkCell(path_x[i], path_y[i]);
    }
    return nearestSum(path_x, path_y, walk_length);
  }
  if (cell_x_.size() < walk_length) {
    cell_x_.resize(walk_length);
    cell_y_.resize(walk_length);
  }
  if (++walk_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    walk_ = 1;
  }
  // Raw pointers, so that the compiler keeps them in registers across the stores.
  std::int16_t* cell_x = cell_x_.data();
  std::int16_t* cell_y = cell_y_.data();
  std::uint32_t* seen = seen_.data();
  const std::uint32_t walk = walk_;
  std::size_t cells = 0;
  for (std::size_t i = 0; i < walk_length; ++i) {
    const std::int64_t x = path_x[i];
    const std::int64_t y = path_y[i];
    if (static_cast<std::uint64_t>(x) >= side || static_cast<std::uint64_t>(y) >= side) {
      checkCell(x, y);
    }
    // Every cell is written; only a first visit moves the end past it. No branch to mispredict.
    cell_x[cells] = static_cast<std::int16_t>(x);
    cell_y[cells] = static_cast<std::int16_t>(y);
    std::uint32_t& visit = seen[static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)];
    cells += visit != walk ? 1 : 0;
    visit = walk;
  }
  return nearestSum(cell_x, cell_y, cells);
}

template <typename Coordinate>
double Scorer::nearestSum(const Coordinate* cell_x, const Coordinate* cell_y, std::size_t cells) {
  if (use_bytes_) {
    std::fill(byte_nearest_.begin(), byte_nearest_.end(), std::numeric_limits<std::uint8_t>::max());
    nearestDistances(cell_x, cell_y, cells, byte_treasure_x_.data(), byte_treasure_y_.data(),
                     byte_nearest_.data(), byte_nearest_.size());
    return rewardSum(byte_nearest_);
  }
  if (use_far_bytes_) {
    constexpr std::uint8_t kFar = std::numeric_limits<std::uint8_t>::max();
    std::fill(byte_nearest_.begin(), byte_nearest_.end(), kFar);
    nearestFarDistances(cell_x, cell_y, cells, far_treasure_x_.data(), far_treasure_y_.data(),
                        byte_nearest_.data(), byte_nearest_.size());
    const auto treasures = byte_nearest_.begin() + static_cast<std::ptrdiff_t>(treasures_.size());
    if (std::find(byte_nearest_.begin(), treasures, kFar) == treasures) {
      return rewardSum(byte_nearest_);
    }
  }
  std::fill(nearest_.begin(), nearest_.end(), std::numeric_limits<std::int16_t>::max());
  nearestIn(use_wide_, cell_x, cell_y, cells, treasure_x_.data(), treasure_y_.data(),
            nearest_.data(), nearest_.size());
  return rewardSum(nearest_);
}

template <typename Distance>
double Scorer::rewardSum(const std::vector<Distance>& nearest) const {
  double sum = 0.0;
  for (std::size_t j = 0; j < treasures_.size(); ++j) {
    sum += reward_[static_cast<std::size_t>(nearest[j])];
  }
  return sum;
}

double Scorer::scalarSum(const Turtle& turtle) const {
  const std::size_t walk_length = std::min(turtle.path_x.size(), turtle.path_y.size());
  double sum = 0.0;
  for (const Location& treasure : treasures_) {
    std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < walk_length; ++i) {
      checkedRange(turtle.path_x[i], 0, side_ - 1);
      checkedRange(turtle.path_y[i], 0, side_ - 1);
      nearest = std::min<std::int64_t>(nearest, std::llabs(treasure.x - turtle.path_x[i]) +
                                                    std::llabs(treasure.y - turtle.path_y[i]));
    }
    sum += reward_[static_cast<std::size_t>(nearest)];
  }
  return sum;
}

void score(Turtle& turtle, const Map& map, const Input& /*input*/) {
  Scorer scorer(map);
  turtle.score = scorer.scoreOf(turtle);
}

}  // namespace turtles
