// Scoring: how close a walk came to every treasure, less a point per five steps.
#pragma once

#include <cstdint>
#include <vector>

#include "input_type.hpp"
#include "map_type.hpp"
#include "turtle_type.hpp"

namespace turtles {

// Whether this processor measures distances in 32 lanes of 16 bits (AVX-512BW) rather than 16.
bool wideScoringAvailable();
// Whether it measures them in 32 lanes of bytes on maps of side 129 … 256 (AVX2).
bool farBytesAvailable();

// Scores walks on one map. The treasure list and the reward of every distance are made once;
// a walk's cells (its distinct cells, when there are many treasures) are measured against up to
// sixty-four treasures at a time (128 in the wide lanes).
class Scorer {
 public:
  // Without `allow_lanes`, or on a map too large for 16-bit distances, every path entry is
  // measured against every treasure one at a time; without `allow_wide`, in 16 lanes where the
  // processor has 32. With `allow_bytes`, a map whose distances fit a byte is measured in 32
  // lanes of bytes, and one whose coordinates do, where the processor has AVX2 and not the wide
  // lanes, in bytes as well as far as a walk's distances fit them.
  explicit Scorer(const Map& map, bool allow_lanes = true, bool allow_wide = true,
                  bool allow_bytes = true);

  // The score of the turtle's last run: trunc(sum of rewards) − steps / 5.
  std::int64_t scoreOf(const Turtle& turtle);

 private:
  // The sum of rewards when the nearest distances fit 16-bit lanes; cells on the playing area.
  double vectorSum(const Turtle& turtle);
  // The sum of the rewards of the cells' nearest distances, in the lanes that the scorer uses.
  template <typename Coordinate>
  double nearestSum(const Coordinate* cell_x, const Coordinate* cell_y, std::size_t cells);
  // The sum of the rewards of the nearest distances.
  template <typename Distance>
  double rewardSum(const std::vector<Distance>& nearest) const;
  // The sum of rewards, one path entry and treasure at a time, for maps too large for lanes.
  double scalarSum(const Turtle& turtle) const;

  std::int64_t side_;  // the map's playing area is side × side
  std::vector<Location> treasures_;
  std::vector<double> reward_;  // 100 · exp(−0.2 · d) for every distance d on the map
  bool use_lanes_;
  bool use_wide_;       // in 32 lanes
  bool use_bytes_;      // in 32 lanes of bytes
  bool use_far_bytes_;  // in 32 lanes of unsigned bytes, for distances below 255
  // For the lanes: coordinates padded to whole vectors, the walk's distinct cells, the
  // nearest distance per treasure, and the walk number that last visited each cell.
  std::vector<std::int16_t> treasure_x_;
  std::vector<std::int16_t> treasure_y_;
  std::vector<std::int16_t> cell_x_;
  std::vector<std::int16_t> cell_y_;
  std::vector<std::int16_t> nearest_;
  // The same in bytes, for maps whose distances fit them.
  std::vector<std::int8_t> byte_treasure_x_;
  std::vector<std::int8_t> byte_treasure_y_;
  std::vector<std::uint8_t> byte_nearest_;
  std::vector<std::uint8_t> far_treasure_x_;
  std::vector<std::uint8_t> far_treasure_y_;
  bool deduplicate_ = false;  // whether walks are measured by their distinct cells
  std::vector<std::uint32_t> seen_;
  std::uint32_t walk_ = 0;
};

// Sets turtle.score from its path and steps; changes nothing else.
void score(Turtle& turtle, const Map& map, const Input& input);

}  // namespace turtles
