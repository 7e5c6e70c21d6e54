// Making, ranking and running turtles.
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

// Sorts the population best first, keeping the order of equal scores.
void sortTurtles(Population& turtles);

// The space a sort works in, kept from one sort to the next.
struct SortBuffers {
  struct Key {
    std::int64_t score;
    std::size_t position;
  };
  std::vector<std::int64_t> scores;  // after a sort, the turtles' scores in their new order
  std::vector<std::uint32_t> next_place;
  std::vector<Key> keys;
  std::vector<std::int64_t> scratch_scores;
  Population sorted;
};

// The same sort in kept space.
void sortTurtles(Population& turtles, SortBuffers& buffers);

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

// Storage for the paths of turtles. A path is kept in storage at most an eighth larger than it
// needs (or a few entries more), so that recycled turtles do not hoard memory; storage of the wrong
// size is exchanged for a fitting one from a few buffers that earlier walks left, and only when
// none fits is new storage allocated.
class PathPool {
 public:
  // The few entries: 512 bytes, so that the short walks of small configurations fit the storage
  // of most earlier walks.
  static constexpr std::size_t kFewEntries = 128;
  static constexpr std::size_t kMostBuffers = 32;

  // A pool of at most `most_buffers` (at least one) buffers: no more than the turtles that give
  // them up, so that a small population with long walks does not pay for many.
  explicit PathPool(std::size_t most_buffers = kMostBuffers)
      : most_buffers_(std::clamp<std::size_t>(most_buffers, 1, kMostBuffers)) {}

  // Stores the path of `length` entries in `kept`.
  void keep(std::vector<PathCoordinate>& kept, const PathCoordinate* path, std::size_t length);

 private:
  static bool fits(std::size_t capacity, std::size_t length);
  // Gives `kept` storage that fits `length` entries, its old storage going to the pool.
  void exchange(std::vector<PathCoordinate>& kept, std::size_t length);

  std::size_t most_buffers_;
  std::vector<std::vector<PathCoordinate>> buffers_;
  std::vector<std::size_t> capacities_;  // of buffers_, side by side for the search
  std::size_t next_victim_ = 0;
};

// The entries of a block of a run's path scratch: the most that a run's scratch starts with, and
// the size of every further block of a longer walk.
inline constexpr std::size_t kBlockEntries = std::size_t{1} << 16;

// A block of kBlockEntries path entries in pages mapped from the system for it alone, so that the
// pages go back to the system the moment the block goes, whatever the allocator would keep.
class PathBlock {
 public:
  PathBlock();
  ~PathBlock();
  PathBlock(PathBlock&& other) noexcept;
  PathBlock& operator=(PathBlock&& other) noexcept;
  PathBlock(const PathBlock&) = delete;
  PathBlock& operator=(const PathBlock&) = delete;

  PathCoordinate* data() const { return entries_; }

 private:
  PathCoordinate* entries_;
};

// Runs turtles on one map. What all runs share is made once, and a run's scratch space is kept
// from run to run, so that a run allocates nothing but the turtle's new path.
class Runner {
 public:
  Runner(const Map& map, const Input& input);

  // One full run of a turtle: from the centre, for at most the lifetime, genome restored after.
  void run(Turtle& turtle);

 private:
  // The run on the turtle's genome, whose words `genome` points to, in their storage type.
  template <typename Word>
  void runOn(Turtle& turtle, Word* genome);
  // Counts `bytes` more of kept walks. Every kWalkBytesPerLook of them it looks at the memory
  // that the system can still give, and ends the run with "out of memory" when that would not
  // hold the next kWalkBytesPerLook of walks and as much again for the rest of the run: the
  // system hands out pages lazily, and would kill a process whose walks outgrew it without a
  // word.
  void takeWalkMemory(std::size_t bytes);
  static constexpr std::size_t kWalkBytesPerLook = std::size_t{64} << 20;
  // A new block of further entries for the walk, its columns and its rows. (Returned, not
  // written through references, so that the run loop's pointers stay in registers.)
  struct Block {
    PathCoordinate* x;
    PathCoordinate* y;
  };
  Block addBlock();
  // Gives the turtle the walk that the scratch holds, its last block filled to `last_fill`.
  void keepWalk(Turtle& turtle, std::size_t last_fill);

  std::int64_t size_;
  std::int64_t lifetime_;
  bool known_instruction_set_;
  std::int64_t bits_;
  std::vector<Location> treasures_;
  std::int64_t side_;
  std::vector<std::uint8_t> treasure_cells_;
  // The run's scratch space, every entry writable: the path's columns and rows (a step adds at
  // most one entry to the start cell, so lifetime + 1 is the most a run needs) and the log of
  // the words it overwrote (at most one a step). They start at that size, or at kBlockEntries
  // for longer lifetimes; the log grows, when a run fills it, to no more than the genome's length,
  // and a longer walk goes on in blocks of kBlockEntries, which go to its turtle when the run
  // ends.
  std::vector<PathCoordinate> path_x_;
  std::vector<PathCoordinate> path_y_;
  std::vector<PathBlock> more_x_;
  std::vector<PathBlock> more_y_;
  std::vector<std::uint64_t> undo_;
  // The genome as a run found it, for a run that overwrote more words than its log holds; empty
  // until it is taken (a genome is never empty).
  std::vector<std::uint32_t> original_;
  PathPool paths_;
  std::size_t walk_bytes_ = 0;  // of walks kept since the last look at the system's memory
};

// One full run of a turtle on the map.
void execute(Turtle& turtle, const Map& map, const Input& input);

// Runs the instruction at pc; returns the next program counter, or −1 when the turtle left
// the map.
std::int64_t executeInstruction(std::uint32_t pc, Turtle& turtle, const Map& map,
                                const Input& input);

}  // namespace turtles
