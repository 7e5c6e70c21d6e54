// The generation report: statistics, percentiles, notable turtles, three hotmaps with their
// colour scale and legends, and the pause for Enter.
#pragma once

#include <cstdint>

#include "input_type.hpp"
#include "map_type.hpp"
#include "turtle_type.hpp"

namespace turtles {

// Draws the report of one generation on standard output and waits for a line on standard
// input. Sorts the population best first in place; adds or removes no turtle.
void displayGeneration(std::int64_t generation, std::int64_t seed, const Input& input,
                       const Map& map, Population& turtles, double seconds);

}  // namespace turtles
