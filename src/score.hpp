// Scoring: how close a walk came to every treasure, less a point per five steps.
#pragma once

#include "input_type.hpp"
#include "map_type.hpp"
#include "turtle_type.hpp"

namespace turtles {

// Sets turtle.score from its path and steps; changes nothing else.
void score(Turtle& turtle, const Map& map, const Input& input);

}  // namespace turtles
