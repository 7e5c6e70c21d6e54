// Turtle: one individual, its genome and what its last run produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "genome.hpp"

namespace turtles {

// A column or row of a path entry. Every entry is a cell of the playing area, 0 … size − 1, and
// start-up asks for (size + 1)² · 26 bytes at once before anything is built, a request that only
// succeeds when the product fits in 64 bits, so size + 1 < 2^32 / √26 < 2^31 and every cell fits.
// The runner checks the bound once more when it is made.
using PathCoordinate = std::int32_t;

// One turtle. Turtles are shared, never copied: the population and every list that works on
// it hold references to the same objects. Each one is on cache lines of its own: the turtles of a
// generation may be run on several threads at once, and two that shared a line would keep taking
// it from each other.
struct alignas(64) Turtle {
  Genome instructions;                        // the genome, as made; restored after every run
  std::int64_t x = 0;                         // last column reached
  std::int64_t y = 0;                         // last row reached
  std::int64_t score = 0;                     // fitness of the last run, higher is better
  std::vector<PathCoordinate> path_x;         // columns of the marked positions, in order
  std::vector<PathCoordinate> path_y;         // rows of the same positions
  std::int64_t steps = 0;                     // steps after which the last run went on
  std::vector<std::uint8_t> found_treasures;  // one flag per entry of the treasure list

  // The fields above, from x on, hold the run and score of the current genome. A run depends
  // on nothing but the genome, the map and the configuration, so such a turtle need not run
  // again.
  bool evaluated = false;

  // The evaluated turtle this child was made from, until the child's first run: a score depends
  // on nothing but the walk's cells and steps, so a child that walks its parent's walk takes the
  // parent's score.
  std::weak_ptr<const Turtle> parent;

  // Whoever changes the genome goes through these two, so that the results above never outlive
  // the genome they belong to.

  // Gives the turtle `genome`, whose results are not known yet.
  void setGenome(Genome genome) {
    instructions = std::move(genome);
    forgetResults();
  }

  // Empties the results of the last run, keeping the arrays' capacity: for a genome about to be
  // rewritten in place.
  void forgetResults() {
    x = 0;
    y = 0;
    score = 0;
    path_x.clear();
    path_y.clear();
    steps = 0;
    found_treasures.clear();
    evaluated = false;
    parent.reset();
  }

  // Takes over the results of `from`, an evaluated turtle whose genome equals this one's.
  void adoptResults(const Turtle& from) {
    x = from.x;
    y = from.y;
    score = from.score;
    path_x = from.path_x;
    path_y = from.path_y;
    steps = from.steps;
    found_treasures = from.found_treasures;
    evaluated = true;
    parent.reset();
  }
};

// The bytes that a turtle's walk holds, room to spare included.
inline std::size_t walkBytes(const Turtle& turtle) {
  return (turtle.path_x.capacity() + turtle.path_y.capacity()) * sizeof(PathCoordinate);
}

// A shared reference to a turtle.
using TurtleRef = std::shared_ptr<Turtle>;

// The population, in population order.
using Population = std::vector<TurtleRef>;

}  // namespace turtles
