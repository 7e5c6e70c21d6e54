// Making, comparing and running turtles, and marking where they go.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "input_type.hpp"
#include "instruction_set.hpp"
#include "map_type.hpp"
#include "runtime/failure.hpp"
#include "turtle_type.hpp"

namespace turtles {

// The instruction set that the configuration names; fails with "Unknown instruction set." unless
// it is a known one. Start-up resolves the name once, and what runs and breeds turtles takes the
// value.
InstructionSet checkInstructionSet(const Input& input);

// The instruction set for a run of the configuration, checked as executeInstruction checks it:
// a run of no step (lifetime 0 or less) executes no instruction, and any set runs it alike.
InstructionSet instructionSetOfRun(const Input& input);

// A new turtle with a random genome of the configured instruction set.
TurtleRef genTurtle(const Input& input);

// The same for a resolved instruction set and word width.
TurtleRef genTurtle(InstructionSet set, std::int64_t bits);

// Makes `turtle` such a new turtle in place, keeping the capacity of its arrays.
void genTurtleInto(Turtle& turtle, InstructionSet set, std::int64_t bits);

// The same without the draws: every field zero or empty and the genome as long as the set
// makes it, its words left for the caller to draw.
void prepareTurtle(Turtle& turtle, InstructionSet set, std::int64_t bits);

// −1 if a scores higher than b, 0 if equal, +1 if lower: sorting ascending puts the best first.
int compareTurtles(const Turtle& a, const Turtle& b);

// The map's cells flattened row-major, one byte each: 1 for a treasure, 0 for none.
std::vector<std::uint8_t> treasureCells(const Map& map);

// What one run works on: the turtle, the map's treasure list and the cells that hold them,
// the path being recorded, and how many treasures have been found so far.
struct RunContext {
  Turtle& turtle;
  const std::vector<Location>& treasures;
  const std::vector<std::uint8_t>& treasure_cells;
  std::int64_t side;  // the map's number of rows, which is also the length of every row
  std::vector<PathCoordinate>& path_x;
  std::vector<PathCoordinate>& path_y;
  std::size_t found = 0;
};

// Collects the treasure at (x, y), a cell that holds one: flags it in the turtle's list and
// counts it in `found` when it is new. True when every treasure of the list has now been found.
inline bool collectTreasure(Turtle& turtle, const std::vector<Location>& treasures,
                            std::size_t& found, std::int64_t x, std::int64_t y) {
  // The list is in row-major order, so the treasure's index is found by bisection.
  const auto treasure = std::lower_bound(
      treasures.begin(), treasures.end(), Location{x, y},
      [](const Location& a, const Location& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  std::uint8_t& flag =
      turtle.found_treasures[static_cast<std::size_t>(treasure - treasures.begin())];
  if (flag == 0) {
    flag = 1;
    ++found;
  }
  return found == treasures.size();
}

// Records the turtle's position, which lies on the map, and collects a treasure there; true
// when every treasure of the list has now been found.
[[gnu::always_inline]] inline bool markLocation(RunContext& context) {
  Turtle& turtle = context.turtle;
  const std::size_t cell =
      checkedIndex(turtle.y * context.side + turtle.x, context.treasure_cells.size());
  // A cell of the map, whose coordinates fit (see PathCoordinate).
  context.path_x.push_back(static_cast<PathCoordinate>(turtle.x));
  context.path_y.push_back(static_cast<PathCoordinate>(turtle.y));
  if (context.treasure_cells[cell] == 0) return false;
  return collectTreasure(turtle, context.treasures, context.found, turtle.x, turtle.y);
}

// Runs the instruction at pc; returns the next program counter, or −1 when the turtle left
// the map.
std::int64_t executeInstruction(std::uint32_t pc, Turtle& turtle, const Map& map,
                                const Input& input);

}  // namespace turtles
