// Making, ranking and running turtles.
#pragma once

#include <cstdint>

#include "input_type.hpp"
#include "map_type.hpp"
#include "turtle_type.hpp"

namespace turtles {

// A new turtle with a random genome of the configured instruction set.
TurtleRef genTurtle(const Input& input);

// −1 if a scores higher than b, 0 if equal, +1 if lower: sorting ascending puts the best first.
int compareTurtles(const Turtle& a, const Turtle& b);

// Sorts the population best first, keeping the order of equal scores.
void sortTurtles(Population& turtles);

// What one run works on: the turtle, the map and the map's treasure list.
struct RunContext {
  Turtle& turtle;
  const Map& map;
  const std::vector<Location>& treasures;
};

// One full run of a turtle on the map.
void execute(Turtle& turtle, const Map& map, const Input& input);

// One full run with a treasure list already made from the map.
void execute(Turtle& turtle, const Map& map, const std::vector<Location>& treasures,
             const Input& input);

// Runs the instruction at pc; returns the next program counter, or −1 when the turtle left
// the map.
std::int64_t executeInstruction(std::uint32_t pc, Turtle& turtle, const Map& map,
                                const Input& input);

// Records the turtle's position and collects a treasure there; true when every treasure of
// the list has now been found.
bool markLocation(RunContext& context);

}  // namespace turtles
