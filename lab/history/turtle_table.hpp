// A table from turtles, by identity, to a 64-bit value each: what the recorders of a run keep of
// each turtle between generations, found again whatever order the population stands in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "turtle_type.hpp"

namespace turtles::lab {

// Open addressing, at most a quarter full, so that most lookups end at their first slot; a null
// turtle marks a free slot. The table is sized once for a population and allocates nothing after.
class TurtleTable {
 public:
  struct Entry {
    const Turtle* turtle = nullptr;
    std::uint64_t value = 0;
  };

  // Empties the table, with room for `population` turtles.
  void reset(std::size_t population);
  const Entry* find(const Turtle* turtle) const;
  // Sets the turtle's value, adding the turtle when it is not there.
  void insert(const Turtle* turtle, std::uint64_t value);
  void erase(const Turtle* turtle);

 private:
  std::size_t slotOf(const Turtle* turtle) const;
  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
};

// The size of a table at most a quarter full with `entries` entries: a power of two.
std::size_t quarterFullSize(std::size_t entries);

// The finaliser of MurmurHash3: every input bit reaches every output bit.
std::uint64_t mixBits(std::uint64_t h);

}  // namespace turtles::lab
