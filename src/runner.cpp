/*
 * Sets up what a Runner keeps between runs and turns each finished walk into the turtle's own
 * path. The run loop writes into the fixed scratch, calls addBlock whenever the space is full, and
 * ends in keepWalk, which reads the number of extra blocks to tell how long the walk is. Both
 * report to the shared memory watch as they go.
 */
#include "runner.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "runtime/failure.hpp"
#include "turtle.hpp"

namespace turtles {

namespace {

// Scratch space starts at what a run of the lifetime can need, but at no more than a block.
std::size_t startEntries(std::int64_t lifetime) {
  // Clamping before adding one keeps the largest lifetime from overflowing and leaves room for the
  // start cell: a lifetime of 100 gives 101 entries, a negative one gives 1.
  constexpr auto kMost = static_cast<std::int64_t>(kBlockEntries);
  return static_cast<std::size_t>(std::clamp<std::int64_t>(lifetime, 0, kMost - 1) + 1);
}

}  // namespace

Runner::Runner(const Map& map, const Input& input, InstructionSet set,
               std::shared_ptr<MemoryWatch> memory)
    : size_(checkedRange(input.size, 0, std::numeric_limits<PathCoordinate>::max())),
      lifetime_(input.lifetime),
      set_(set),
      bits_(input.bits),
      treasures_(getTreasures(map)),
      side_(static_cast<std::int64_t>(map.size())),
      treasure_cells_(treasureCells(map)),
      path_x_(startEntries(input.lifetime)),
      path_y_(startEntries(input.lifetime)),
      undo_(startEntries(input.lifetime)),
      paths_(static_cast<std::size_t>(std::max<std::int64_t>(input.population, 0))),
      memory_(memory != nullptr ? std::move(memory) : std::make_shared<MemoryWatch>()) {}

// The list and the cell table change together, because the run loop looks a cell up in the table
// and then collects from the list.
void Runner::moveTreasures(const Map& map) {
  treasures_ = getTreasures(map);
  treasure_cells_ = treasureCells(map);
}

Runner::Block Runner::addBlock() {
  memory_->take(2 * kBlockBytes);
  more_x_.emplace_back();
  more_y_.emplace_back();
  return {more_x_.back().data(), more_y_.back().data()};
}

void Runner::keepWalk(Turtle& turtle, std::size_t last_fill) {
  // The walks held: the turtle's, the pool's and the blocks'. The new walk adds at most itself
  // beyond the blocks it is gathered from.
  const auto held = [&] {
    return walkBytes(turtle) + paths_.heldEntries() * sizeof(PathCoordinate) +
           2 * more_x_.size() * kBlockBytes;
  };
  const std::size_t before = held();
  // Every block but the last is full, so with two extra blocks the walk is the scratch, one whole
  // block and last_fill entries, doubled for columns and rows.
  const std::size_t walk =
      2 *
      (more_x_.empty() ? last_fill
                       : path_x_.size() + (more_x_.size() - 1) * kBlockEntries + last_fill) *
      sizeof(PathCoordinate);
  const std::size_t blocks = 2 * more_x_.size() * kBlockBytes;
  memory_->expect(walk > blocks ? walk - blocks : 0);
  if (more_x_.empty()) {
    paths_.keep(turtle.path_x, path_x_.data(), last_fill);
    paths_.keep(turtle.path_y, path_y_.data(), last_fill);
  } else {
    gatherWalk(turtle.path_x, path_x_, more_x_, last_fill);
    gatherWalk(turtle.path_y, path_y_, more_y_, last_fill);
  }
  // The count taken before the copy includes the turtle's previous path, so replacing it registers
  // as the net change.
  memory_->changed(before, held());
}

void Runner::run(Turtle& turtle) {
  NoStepObserver none;
  run(turtle, none);
}

template void Runner::runOn(Turtle&, std::uint16_t*, NoStepObserver&);
template void Runner::runOn(Turtle&, std::uint32_t*, NoStepObserver&);

void execute(Turtle& turtle, const Map& map, const Input& input) {
  Runner runner(map, input, instructionSetOfRun(input));
  runner.run(turtle);
}

}  // namespace turtles
