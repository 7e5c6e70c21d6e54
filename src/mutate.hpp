// Mutation: a child is a fresh random turtle that keeps each parent gene with odds 98/101.
#pragma once

#include <cstdint>

#include "input_type.hpp"
#include "instruction_set.hpp"
#include "parameters.hpp"
#include "turtle_type.hpp"

namespace turtles {

// The gene draw: rand(kGeneDrawMax), whose values below kKeepFreshBelow (3 of the 101) keep the
// child's fresh word; the others copy the parent's.
inline constexpr std::uint64_t kGeneDrawMax = 100;
inline constexpr std::uint64_t kKeepFreshBelow = 3;

// A new child of `parent`; the parent is not changed.
TurtleRef mutate(const TurtleRef& parent, const Input& input);

// Makes `child`, a turtle no longer needed, a new child of `parent` in place, with the same draws.
void mutateInto(Turtle& child, const Turtle& parent, const Input& input);

// The same for a resolved instruction set and word width, and with the mutation rate `rate`: the
// rules' 3/101 keeps the draws above; any other rate draws rand(rate.out_of − 1) for each gene.
void mutateInto(Turtle& child, const Turtle& parent, InstructionSet set, std::int64_t bits);
void mutateInto(Turtle& child, const Turtle& parent, InstructionSet set, std::int64_t bits,
                const MutationRate& rate);

}  // namespace turtles
