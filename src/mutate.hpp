// Mutation: a child is a fresh random turtle that keeps each parent gene with odds 98/101.
#pragma once

#include "input_type.hpp"
#include "instruction_set.hpp"
#include "turtle_type.hpp"

namespace turtles {

// A new child of `parent`; the parent is not changed.
TurtleRef mutate(const TurtleRef& parent, const Input& input);

// Makes `child`, a turtle no longer needed, a new child of `parent` in place, with the same draws.
void mutateInto(Turtle& child, const Turtle& parent, const Input& input);

// The same for a resolved instruction set and word width.
void mutateInto(Turtle& child, const Turtle& parent, InstructionSet set, std::int64_t bits);

}  // namespace turtles
