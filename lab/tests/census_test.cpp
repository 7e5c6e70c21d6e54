// The distinct-genome count: by hash, kept from generation to generation, equal to counting the
// genomes themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "driver.hpp"
#include "history/genome_census.hpp"

namespace turtles::lab {
namespace {

std::int64_t exactDistinct(const Population& turtles) {
  std::set<std::vector<std::uint32_t>> genomes;
  for (const TurtleRef& turtle : turtles) genomes.insert(turtle->instructions.words());
  return static_cast<std::int64_t>(genomes.size());
}

TEST(GenomeCensusTest, TheKeptCountEqualsCountingTheGenomes) {
  // 4-bit genomes have two words, so clones and repeated genomes are common; 9-bit ones have 64,
  // so nearly every child is new. Counting every generation or every 7th keeps hashes across
  // generations in which children replace recycled turtles.
  for (const std::int64_t bits : {4, 9}) {
    for (const std::int64_t every : {1, 7}) {
      Input input{12, 4, 30, 60, "anybit", bits};
      RunState run = startRun(11, input);
      // The census as a recorder keeps it: counted after the scores, told of the children after
      // every refill.
      struct Counter : GenerationObserver {
        GenomeCensus census;
        std::int64_t every = 1;
        std::int64_t bits = 0;
        std::set<std::int64_t> counts;
        void scored(RunState& run, std::int64_t g) override {
          if (g % every != 0) return;
          const std::int64_t exact = exactDistinct(run.turtles());
          EXPECT_EQ(census.distinctGenomes(run.turtles()), exact)
              << "bits " << bits << ", every " << every << ", generation " << g;
          counts.insert(exact);
        }
        void refilled(const RunState& run, std::int64_t, std::size_t survivors,
                      std::span<const std::size_t>) override {
          census.forgetChildren(run.turtles(), survivors);
        }
      } counter;
      counter.every = every;
      counter.bits = bits;
      run.addObserver(&counter);
      for (std::int64_t g = 0; g < 300; ++g) generation(run, g);
      const std::set<std::int64_t>& counts = counter.counts;
      EXPECT_GT(counts.size(), 3U) << "the count should change as the population evolves";
    }
  }
}

TEST(GenomeCensusTest, TheHashTellsApartGenomesThatDifferInOneWordOrInOrder) {
  std::vector<std::uint32_t> genome(64);
  for (std::size_t k = 0; k < genome.size(); ++k) genome[k] = static_cast<std::uint32_t>(k * 7 + 1);
  std::set<std::uint64_t> hashes{genomeHash(genome)};
  std::size_t made = 1;
  for (std::size_t k = 0; k < genome.size(); ++k) {
    for (const std::uint32_t word : {0U, 1U, 0x80000000U, 0xFFFFFFFFU}) {
      std::vector<std::uint32_t> changed = genome;
      if (changed[k] == word) continue;
      changed[k] = word;
      hashes.insert(genomeHash(changed));
      ++made;
    }
  }
  // The same words in another order: two blocks swapped, two neighbours swapped.
  std::vector<std::uint32_t> blocks = genome;
  std::swap_ranges(blocks.begin(), blocks.begin() + 8, blocks.begin() + 8);
  std::vector<std::uint32_t> neighbours = genome;
  std::swap(neighbours[0], neighbours[1]);
  // The same words, one more of them.
  std::vector<std::uint32_t> longer = genome;
  longer.push_back(0);
  for (const auto* other : {&blocks, &neighbours, &longer}) {
    hashes.insert(genomeHash(*other));
    ++made;
  }
  EXPECT_EQ(hashes.size(), made);
}

}  // namespace
}  // namespace turtles::lab
