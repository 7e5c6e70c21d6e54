// The runner: runs turtles on one map, in scratch space kept from run to run.
#pragma once

#include <cstdint>
#include <vector>

#include "input_type.hpp"
#include "instruction_set.hpp"
#include "map_type.hpp"
#include "turtle_type.hpp"
#include "walk_storage.hpp"

namespace turtles {

// Runs turtles on one map. What all runs share is made once, and a run's scratch space is kept
// from run to run, so that a run allocates nothing but the turtle's new path.
class Runner {
 public:
  // Runs genomes of the resolved instruction set `set`.
  Runner(const Map& map, const Input& input, InstructionSet set);

  // One full run of a turtle: from the centre, for at most the lifetime, genome restored after.
  void run(Turtle& turtle);

 private:
  // The run on the turtle's genome, whose words `genome` points to, in their storage type.
  template <typename Word>
  void runOn(Turtle& turtle, Word* genome);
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
  InstructionSet set_;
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
  WalkMemoryWatch memory_;
};

}  // namespace turtles
