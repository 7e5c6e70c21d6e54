// Counting the distinct genomes of a population, by a fast 64-bit hash of each genome.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "turtle_type.hpp"

namespace turtles::lab {

// A 64-bit hash of a genome's words and length. Genomes are compared through it: two genomes
// with equal hashes count as one, at odds of about 2^-64 for two different ones.
std::uint64_t genomeHash(std::span<const std::uint32_t> words);

// Counts the distinct genomes of a population from generation to generation. A turtle's genome
// changes only when it is made a child, so the census keeps each turtle's hash and hashes only
// the children since the last count; the caller reports them after every refill.
class GenomeCensus {
 public:
  // The children of the last refill, turtles[survivors] onwards, have new genomes.
  void forgetChildren(const Population& turtles, std::size_t survivors);

  // `turtle` was given another genome between generations.
  void forgetGenome(const Turtle& turtle);

  // The number of distinct genomes among the turtles.
  std::int64_t distinctGenomes(const Population& turtles);

  // The hashes the census keeps of the turtles, in population order, 0 for a turtle it keeps none
  // of: what a checkpoint carries, so that a resumed run hashes no more than the run would have.
  std::vector<std::uint64_t> keptHashes(const Population& turtles) const;

  // Takes back the hashes that keptHashes gave for the same genomes in the same order.
  void restoreHashes(const Population& turtles, std::span<const std::uint64_t> hashes);

 private:
  // An open-addressing table from turtles to their genome hashes; a null turtle marks a free slot.
  struct Entry {
    const Turtle* turtle = nullptr;
    std::uint64_t hash = 0;
  };
  class HashTable {
   public:
    void reset(std::size_t population);
    const Entry* find(const Turtle* turtle) const;
    void insert(const Turtle* turtle, std::uint64_t hash);
    void erase(const Turtle* turtle);

   private:
    std::size_t slotOf(const Turtle* turtle) const;
    std::vector<Entry> slots_;
    std::size_t mask_ = 0;
  };

  // The hash of a genome, whatever its storage.
  std::uint64_t hashOf(const Genome& genome);

  HashTable known_;  // the turtles of the last count that have not been made children since
  HashTable next_;
  std::vector<std::uint64_t> seen_;        // the distinct hashes of one count; 0 marks a free slot
  std::vector<std::uint32_t> wide_words_;  // a 16-bit genome's words, widened to be hashed
};

}  // namespace turtles::lab
