// Counting the distinct genomes of a population, by a fast 64-bit hash of each genome.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "history/turtle_table.hpp"
#include "turtle_type.hpp"

namespace turtles::lab {

// A 64-bit hash of a genome's words and length. Genomes are compared through it: two genomes
// with equal hashes count as one, at odds of about 2^-64 for two different ones.
std::uint64_t genomeHash(std::span<const std::uint32_t> words);

// The same of a genome, whatever its storage; 16-bit words are widened in `wide_words`.
std::uint64_t genomeHash(const Genome& genome, std::vector<std::uint32_t>& wide_words);

// Hashes many genomes at once, perhaps on several threads; a tool supplies it.
class GenomeHasher {
 public:
  virtual ~GenomeHasher() = default;
  // hashes[k] = genomeHash(*genomes[k]) for every k, in any order; the genomes stay as they are.
  virtual void hashAll(std::span<const Genome* const> genomes, std::span<std::uint64_t> hashes) = 0;
};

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

  // Has each count also count the turtles of each distinct genome, for copies().
  void countCopies() { count_copies_ = true; }

  // After a count that counts copies: the turtles of each distinct genome, in the order of the
  // first turtle of each.
  std::span<const std::uint32_t> copies() const { return copies_; }

  // Has `hasher` hash the genomes that each later count has not seen; none hashes them on the
  // calling thread. The hasher is owned by the caller.
  void shareHashes(GenomeHasher* hasher) { hasher_ = hasher; }

  // The hashes the census keeps of the turtles, in population order, 0 for a turtle it keeps none
  // of: what a checkpoint carries, so that a resumed run hashes no more than the run would have.
  std::vector<std::uint64_t> keptHashes(const Population& turtles) const;

  // Takes back the hashes that keptHashes gave for the same genomes in the same order.
  void restoreHashes(const Population& turtles, std::span<const std::uint64_t> hashes);

 private:
  // The hash of a genome, whatever its storage.
  std::uint64_t hashOf(const Genome& genome);

  TurtleTable known_;  // the turtles of the last count that have not been made children since
  TurtleTable next_;
  GenomeHasher* hasher_ = nullptr;
  // One count's hash of each turtle; the genomes it had none of, their places and their hashes.
  std::vector<std::uint64_t> hashes_;
  std::vector<const Genome*> unknown_;
  std::vector<std::size_t> unknown_at_;
  std::vector<std::uint64_t> unknown_hashes_;
  bool count_copies_ = false;
  std::vector<std::uint32_t> copies_;      // the turtles of each distinct genome of one count
  std::vector<std::uint32_t> copies_at_;   // each slot's place in copies_
  std::vector<std::uint64_t> seen_;        // the distinct hashes of one count; 0 marks a free slot
  std::vector<std::uint32_t> wide_words_;  // a 16-bit genome's words, widened to be hashed
};

}  // namespace turtles::lab
