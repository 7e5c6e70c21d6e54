#include "turtle.hpp"

#include <algorithm>

#include "instruction_sets/any_bit.hpp"
#include "runtime/failure.hpp"

namespace turtles {

namespace {

constexpr std::string_view kAnybit = "anybit";

[[noreturn]] void raiseUnknownInstructionSet() {
  raise(FailureKind::Defect, "Unknown instruction set.");
}

}  // namespace

TurtleRef genTurtle(const Input& input) {
  if (input.instruction_set != kAnybit) raiseUnknownInstructionSet();
  return genAnybitTurtle(input, input.bits);
}

int compareTurtles(const Turtle& a, const Turtle& b) {
  if (a.score > b.score) return -1;
  if (a.score < b.score) return 1;
  return 0;
}

void sortTurtles(Population& turtles) {
  std::stable_sort(turtles.begin(), turtles.end(), [](const TurtleRef& a, const TurtleRef& b) {
    return compareTurtles(*a, *b) < 0;
  });
}

std::int64_t executeInstruction(std::uint32_t pc, Turtle& turtle, const Map& map,
                                const Input& input) {
  if (input.instruction_set != kAnybit) raiseUnknownInstructionSet();
  return executeAnybit(pc, turtle, map, input, input.bits);
}

bool markLocation(RunContext& context) {
  Turtle& turtle = context.turtle;
  turtle.path_x.push_back(turtle.x);
  turtle.path_y.push_back(turtle.y);
  const auto& row = context.map[checkedIndex(turtle.y, context.map.size())];
  if (row[checkedIndex(turtle.x, row.size())] != Tile::Treasure) return false;
  if (context.treasures.empty()) return false;
  for (std::size_t i = 0; i < context.treasures.size(); ++i) {
    if (context.treasures[i] == Location{turtle.x, turtle.y}) turtle.found_treasures[i] = 1;
  }
  return std::all_of(turtle.found_treasures.begin(), turtle.found_treasures.end(),
                     [](std::uint8_t found) { return found != 0; });
}

void execute(Turtle& turtle, const Map& map, const Input& input) {
  execute(turtle, map, getTreasures(map), input);
}

void execute(Turtle& turtle, const Map& map, const std::vector<Location>& treasures,
             const Input& input) {
  RunContext context{turtle, map, treasures};
  turtle.y = input.size / 2;
  turtle.x = input.size / 2;
  turtle.path_x.clear();
  turtle.path_y.clear();
  turtle.score = 0;
  turtle.found_treasures.assign(treasures.size(), 0);
  const std::vector<std::uint32_t> genome = turtle.instructions;
  markLocation(context);

  std::uint32_t pc = 0;
  std::int64_t i = 0;
  for (; i < input.lifetime; ++i) {
    const std::int64_t next = executeInstruction(pc, turtle, map, input);
    if (next == -1) break;
    pc = static_cast<std::uint32_t>(next);
    if (turtle.y != turtle.path_y.back() || turtle.x != turtle.path_x.back()) {
      if (markLocation(context)) break;
    }
  }
  turtle.steps = i;
  turtle.instructions = genome;
}

}  // namespace turtles
