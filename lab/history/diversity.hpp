// How diverse a population is, and how far back its lines of descent meet: the measures of
// Empirical's systematics (Dolson et al. 2019) over the ancestry of the living in a run's
// phylogeny, with a branch's length the generations between a parent's birth and its child's.
//
// The turtles of the first population are roots of their own. Until the living descend from one
// of them, two lines that meet at no taxon meet at the run's start: their roots join there by
// branches of no length, and the living have no common ancestor.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "history/phylogeny.hpp"

namespace turtles::lab {

struct DiversityMeasures {
  double genotype_entropy = 0.0;            // Shannon entropy of the living's genomes, in bits
  std::int64_t ancestry_taxa = 0;           // taxa that are living or an ancestor of one
  std::int64_t phylogenetic_diversity = 0;  // Faith's PD: the sum of the ancestry's branches
  double mean_pairwise_distance = 0.0;      // along the tree, over pairs of the living
  std::int64_t mrca_depth = -1;  // the generation the living's latest common ancestor was born
                                 // into; -1 while they have none
  friend bool operator==(const DiversityMeasures&, const DiversityMeasures&) = default;
};

// The Shannon entropy, in bits, of the genotypes of a population whose distinct genomes have
// `copies` turtles each: -Σ p log2 p. Summed by how many genomes have how many copies, so that
// the result is the same whatever order the genomes come in; `scratch` keeps its room from call
// to call.
double genotypeEntropy(std::span<const std::uint32_t> copies, std::vector<std::int64_t>& scratch);

// Measures the phylogeny's ancestry of `living` (distinct kept taxa), keeping its buffers from
// call to call so that a run measured every generation allocates only when its phylogeny grows.
// The result depends on the taxa alone, not on the slots that keep them: integer sums, so that a
// resumed run, whose slots are others, measures the same.
class DiversityMeter {
 public:
  // Every measure but the entropy, which the caller gives from the genomes it has.
  DiversityMeasures measure(const Phylogeny& phylogeny, std::span<const TaxonSlot> living);

 private:
  std::vector<std::int64_t> below_;   // living taxa in each slot's subtree
  std::vector<std::size_t> waiting_;  // each slot's kept children not yet summed
  std::vector<TaxonSlot> ready_;      // slots whose subtree is summed
  std::vector<std::uint64_t> stamp_;  // the measure that last started a slot's sums
  std::uint64_t measures_ = 0;
};

}  // namespace turtles::lab
