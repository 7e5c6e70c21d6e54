// Scoring: how close a walk came to every treasure, less a point per five steps.
#pragma once

#include <cstdint>
#include <vector>

#include "input_type.hpp"
#include "map_type.hpp"
#include "turtle_type.hpp"

namespace turtles {

// Scores walks on one map. The treasure list and the reward of every distance are made once;
// a walk's cells are deduplicated before they are measured against the treasures.
class Scorer {
 public:
  explicit Scorer(const Map& map);

  // The score of the turtle's last run: trunc(sum of rewards) − steps / 5.
  std::int64_t scoreOf(const Turtle& turtle);

 private:
  std::int64_t side_;  // the map's playing area is side × side
  std::size_t treasures_ = 0;
  std::vector<std::int32_t> treasure_x_;  // padded to whole vectors
  std::vector<std::int32_t> treasure_y_;
  std::vector<double> reward_;      // 100 · exp(−0.2 · d) for every distance d on the map
  std::vector<std::uint32_t> seen_;  // the walk number that last visited each cell
  std::uint32_t walk_ = 0;
  std::vector<std::int32_t> cell_x_;  // the walk's distinct cells
  std::vector<std::int32_t> cell_y_;
  std::vector<std::int32_t> nearest_;  // per treasure, the smallest distance so far
};

// Sets turtle.score from its path and steps; changes nothing else.
void score(Turtle& turtle, const Map& map, const Input& input);

}  // namespace turtles
