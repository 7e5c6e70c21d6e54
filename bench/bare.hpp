// The bare loops that price a run's work: the generator's step and the interpreter alone.
#pragma once

#include <cstdint>

#include "instruction_sets/any_bit.hpp"
#include "runtime/random.hpp"

namespace turtles::bench {

// Where the bare interpreter stopped.
struct BareRun {
  std::int64_t executed;  // instructions fetched, the one whose move left the map included
  std::int64_t x;
  std::int64_t y;
};

// Up to `limit` instructions of `genome` from the centre of a map of side `size`, with no path, no
// treasures and no undo log; the genome, in the storage of the run's genomes, takes the writes.
template <typename Word>
BareRun interpretBare(Word* genome, const AnybitGeometry& geometry, std::int64_t size,
                      std::int64_t limit) {
  std::int64_t x = size / 2;
  std::int64_t y = size / 2;
  std::uint32_t pc = 0;
  NoWriteLog no_log;
  for (std::int64_t i = 0; i < limit; ++i) {
    const std::int64_t next = anybitStep(pc, genome, geometry, x, y, size, no_log);
    if (next == -1) return {i + 1, x, y};
    pc = static_cast<std::uint32_t>(next);
  }
  return {limit, x, y};
}

// `count` chained steps of the generator; returns a value that depends on every output.
inline std::uint64_t stepBare(Rand& r, std::uint64_t count) {
  std::uint64_t sum = 0;
  for (std::uint64_t k = 0; k < count; ++k) sum ^= next(r);
  return sum;
}

}  // namespace turtles::bench
