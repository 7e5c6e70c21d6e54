// Ranking: the population sorted best first, stably, with the scores in their new order.
#pragma once

#include <cstdint>
#include <vector>

#include "turtle_type.hpp"

namespace turtles {

// Sorts the population best first, keeping the order of equal scores.
void sortTurtles(Population& turtles);

// The space a sort works in, kept from one sort to the next.
struct SortBuffers {
  struct Key {
    std::int64_t score;
    std::size_t position;
  };
  std::vector<std::int64_t> scores;  // after a sort, the turtles' scores in their new order
  std::vector<std::uint32_t> next_place;
  std::vector<Key> keys;
  std::vector<std::int64_t> scratch_scores;
  Population sorted;
};

// The same sort in kept space.
void sortTurtles(Population& turtles, SortBuffers& buffers);

}  // namespace turtles
