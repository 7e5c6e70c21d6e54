// Ranking: the population sorted best first, stably, with the scores in their new order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "turtle_type.hpp"

namespace turtles {

// Sorts the population best first, keeping the order of equal scores.
void sortTurtles(Population& turtles);

// The space a sort works in, kept from one sort to the next. Its fields are the sort's own: the
// scores it ranked are what the sort returns.
struct SortBuffers {
  struct Key {
    std::int64_t score;
    std::size_t position;
  };
  std::vector<std::int64_t> scores;
  std::vector<std::uint32_t> next_place;
  std::vector<Key> keys;
  std::vector<std::int64_t> scratch_scores;
  Population sorted;
};

// The same sort in kept space; returns the turtles' scores in their new order, which stay valid
// until the next sort in the same space.
std::span<const std::int64_t> sortTurtles(Population& turtles, SortBuffers& buffers);

}  // namespace turtles
