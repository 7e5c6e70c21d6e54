// The bare loops that price a run's work: the generator's step and the interpreter alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "instruction_sets/any_bit.hpp"
#include "lanes.hpp"
#include "runtime/random.hpp"

namespace turtles::bench {

// Where the bare interpreter stopped.
struct BareRun {
  std::int64_t executed;  // instructions fetched, the one whose move left the map included
  std::int64_t x;
  std::int64_t y;
};

// Moves (x, y) n cells in direction a AND 3; false when that leaves the map of side `size`.
[[gnu::always_inline]] inline bool moveBare(std::uint32_t a, std::int64_t n, std::int64_t& x,
                                            std::int64_t& y, std::int64_t size) {
  switch (a & 3U) {
    case 0:
      y += n;
      break;
    case 1:
      y -= n;
      break;
    case 2:
      x += n;
      break;
    default:
      x -= n;
      break;
  }
  return x >= 0 && y >= 0 && x < size && y < size;
}

// Up to `limit` instructions of `genome` from the centre of a map of side `size`, with no path,
// no treasures and no undo log; the genome, in the storage of the run's genomes, takes the writes.
// It is the textbook interpreter, kept apart from the run's own so that the price it sets for an
// instruction stays put while the run loop changes: fetch, decode, one switch on the opcode.
template <typename Word>
BareRun interpretBare(Word* genome, const AnybitGeometry& geometry, std::int64_t size,
                      std::int64_t limit) {
  const std::uint32_t shift = geometry.operand_bits;
  const std::uint32_t pc_mask = geometry.pc_mask;
  const std::uint32_t word_mask = geometry.word_mask;
  std::int64_t x = size / 2;
  std::int64_t y = size / 2;
  std::uint32_t pc = 0;
  for (std::int64_t i = 0; i < limit; ++i) {
    const std::uint32_t word = genome[pc];
    const std::uint32_t a = word & pc_mask;
    const std::uint32_t after = (pc + 1) & pc_mask;
    switch ((word >> shift) & 7U) {
      case 0:  // Inc
        genome[a] = static_cast<Word>((genome[a] + 1U) & word_mask);
        pc = after;
        break;
      case 1:  // Dec
        genome[a] = static_cast<Word>((genome[a] - 1U) & word_mask);
        pc = after;
        break;
      case 2:  // Jump
        pc = a;
        break;
      case 3:  // Step
        if (!moveBare(a, 1, x, y, size)) return {i + 1, x, y};
        pc = after;
        break;
      case 4:  // Move
        if (!moveBare(a, ((a >> 2) & 7U) + 1, x, y, size)) return {i + 1, x, y};
        pc = after;
        break;
      case 5:  // Branch
        pc = (genome[after] & 1U) != 0 ? (pc + 2) & pc_mask : a;
        break;
      case 6:  // Nand
        genome[a] = static_cast<Word>(~(genome[a] & genome[after]) & word_mask);
        pc = (pc + 2) & pc_mask;
        break;
      default:  // Xor
        genome[a] = static_cast<Word>((genome[a] ^ genome[after]) & word_mask);
        pc = (pc + 2) & pc_mask;
        break;
    }
  }
  return {limit, x, y};
}

// `count` chained steps of the generator; returns a value that depends on every output.
inline std::uint64_t stepBare(Rand& r, std::uint64_t count) {
  std::uint64_t sum = 0;
  for (std::uint64_t k = 0; k < count; ++k) sum ^= next(r);
  return sum;
}

namespace lanes_detail {

// `rounds` steps of the generator on each of N streams side by side; returns the exclusive or of
// every output of every stream.
template <std::size_t N>
[[gnu::always_inline]] inline std::uint64_t stepInLanes(std::span<Rand, N> streams,
                                                        std::uint64_t rounds) {
  using Words = Lanes<std::uint64_t, N>;
  std::uint64_t s0_words[N];
  std::uint64_t s1_words[N];
  for (std::size_t j = 0; j < N; ++j) {
    s0_words[j] = streams[j].s0;
    s1_words[j] = streams[j].s1;
  }
  Words s0 = Words::load(s0_words);
  Words s1 = Words::load(s1_words);
  Words sum = Words::all(0);
  for (std::uint64_t k = 0; k < rounds; ++k) {
    sum = sum ^ (s0 + s1);
    s1 = s1 ^ s0;
    s0 = ((s0 << 55) | (s0 >> 9)) ^ s1 ^ (s1 << 14);
    s1 = (s1 << 36) | (s1 >> 28);
  }
  s0.store(s0_words);
  s1.store(s1_words);
  std::uint64_t sums[N];
  sum.store(sums);
  std::uint64_t all = 0;
  for (std::size_t j = 0; j < N; ++j) {
    streams[j] = Rand{s0_words[j], s1_words[j]};
    all ^= sums[j];
  }
  return all;
}

}  // namespace lanes_detail

// The generator as the refill's lanes step it, with nothing else: `rounds` steps of each of four
// streams in AVX2 lanes, or of eight in AVX-512 lanes; the exclusive or of every output. Only for
// a processor that has the lanes (widestLaneDraws()).
[[gnu::target("avx2")]] inline std::uint64_t stepBareInFourLanes(std::span<Rand, 4> streams,
                                                                 std::uint64_t rounds) {
  return lanes_detail::stepInLanes(streams, rounds);
}
[[gnu::target("avx512f")]] inline std::uint64_t stepBareInEightLanes(std::span<Rand, 8> streams,
                                                                     std::uint64_t rounds) {
  return lanes_detail::stepInLanes(streams, rounds);
}

}  // namespace turtles::bench
