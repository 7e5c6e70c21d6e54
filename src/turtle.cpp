/*
 * Turns the configured instruction set's name into an enum value, on which making and preparing
 * turtles switch to reach that set's own code. Callers holding the value skip the string
 * comparison, which genTurtle(input) and executeInstruction repeat on every call. Also here are
 * the order by score and the flat treasure map that markLocation looks up.
 */
#include "turtle.hpp"

#include <memory>

#include "instruction_sets/any_bit.hpp"
#include "runtime/failure.hpp"

namespace turtles {

namespace {

constexpr std::string_view kAnybit = "anybit";

}  // namespace

InstructionSet checkInstructionSet(const Input& input) {
  if (input.instruction_set != kAnybit) raise(FailureKind::Defect, "Unknown instruction set.");
  return InstructionSet::Anybit;
}

TurtleRef genTurtle(const Input& input) {
  return genTurtle(checkInstructionSet(input), input.bits);
}

TurtleRef genTurtle(InstructionSet set, std::int64_t bits) {
  auto turtle = std::make_shared<Turtle>();
  genTurtleInto(*turtle, set, bits);
  return turtle;
}

// Each instruction set supplies its own operations; the switches name every set, so that a new
// one cannot be left out.
void genTurtleInto(Turtle& turtle, InstructionSet set, std::int64_t bits) {
  switch (set) {
    case InstructionSet::Anybit:
      genAnybitTurtleInto(turtle, bits);
      return;
  }
}

void prepareTurtle(Turtle& turtle, InstructionSet set, std::int64_t bits) {
  switch (set) {
    case InstructionSet::Anybit:
      prepareAnybitTurtle(turtle, bits);
      return;
  }
}

int compareTurtles(const Turtle& a, const Turtle& b) {
  // Compared rather than subtracted, since the difference of two 64-bit scores can overflow.
  if (a.score > b.score) return -1;
  if (a.score < b.score) return 1;
  return 0;
}

std::int64_t executeInstruction(std::uint32_t pc, Turtle& turtle, const Map& map,
                                const Input& input) {
  // Called only for its failure on an unknown name; the value is not needed.
  checkInstructionSet(input);
  return executeAnybit(pc, turtle, map, input, input.bits);
}

std::vector<std::uint8_t> treasureCells(const Map& map) {
  std::vector<std::uint8_t> cells;
  cells.reserve(map.size() * map.size());
  // markLocation finds a cell at y · side + x, so (2, 3) on a 5 × 5 map is 17; a row of another
  // length would shift all cells after it.
  for (const auto& row : map) {
    // The map is square: every row is as long as the map has rows.
    checkedRange(static_cast<std::int64_t>(row.size()), static_cast<std::int64_t>(map.size()),
                 static_cast<std::int64_t>(map.size()));
    for (Tile tile : row) cells.push_back(tile == Tile::Treasure ? 1 : 0);
  }
  return cells;
}

InstructionSet instructionSetOfRun(const Input& input) {
  return input.lifetime > 0 ? checkInstructionSet(input) : InstructionSet::Anybit;
}

}  // namespace turtles
