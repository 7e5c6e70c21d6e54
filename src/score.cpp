#include "score.hpp"

#include <cmath>
#include <cstdlib>

#include "runtime/failure.hpp"

namespace turtles {

void score(Turtle& turtle, const Map& map, const Input& /*input*/) {
  const std::vector<Location> treasures = getTreasures(map);
  std::vector<double> distances(treasures.size(), -1.0);
  for (std::size_t i = 0; i < turtle.path_x.size(); ++i) {
    for (std::size_t j = 0; j < treasures.size(); ++j) {
      // Both points lie on the map, so neither the differences nor their sum can overflow.
      const auto m = static_cast<double>(std::llabs(treasures[j].x - turtle.path_x[i]) +
                                         std::llabs(treasures[j].y - turtle.path_y[i]));
      if (distances[j] < 0 || distances[j] > m) distances[j] = m;
    }
  }
  double sum = 0.0;
  for (double distance : distances) sum += 100.0 * std::exp(-0.2 * distance);
  turtle.score = checkedSub(static_cast<std::int64_t>(sum), turtle.steps / 5);
}

}  // namespace turtles
