// Mutation: a child is a fresh random turtle that keeps each parent gene with odds 98/101.
#pragma once

#include "input_type.hpp"
#include "turtle_type.hpp"

namespace turtles {

// A new child of `parent`; the parent is not changed.
TurtleRef mutate(const TurtleRef& parent, const Input& input);

}  // namespace turtles
