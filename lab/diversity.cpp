#include "diversity.hpp"

#include <algorithm>
#include <cmath>

namespace turtles::lab {

double genotypeEntropy(std::span<const std::uint64_t> hashes, std::vector<std::uint64_t>& scratch) {
  if (hashes.empty()) return 0.0;
  scratch.assign(hashes.begin(), hashes.end());
  std::sort(scratch.begin(), scratch.end());
  // H = log2 N - (1/N) Σ c log2 c over the counts c of equal genomes; sorted, the sum is taken in
  // one order whatever order the population stands in.
  const auto n = static_cast<double>(scratch.size());
  double weighted = 0.0;
  for (std::size_t k = 0; k < scratch.size();) {
    std::size_t end = k + 1;
    while (end < scratch.size() && scratch[end] == scratch[k]) ++end;
    const auto count = static_cast<double>(end - k);
    weighted += count * std::log2(count);
    k = end;
  }
  const double entropy = std::log2(n) - weighted / n;
  // One genome leaves a rounding of log2 N - log2 N, which is no diversity.
  return entropy > 0.0 ? entropy : 0.0;
}

DiversityMeasures DiversityMeter::measure(const Phylogeny& phylogeny,
                                          std::span<const TaxonSlot> living) {
  DiversityMeasures measures;
  const std::size_t slots = phylogeny.slotCount();
  if (below_.size() < slots) {
    below_.resize(slots);
    waiting_.resize(slots);
  }
  ready_.clear();
  for (TaxonSlot slot = 0; slot < slots; ++slot) {
    const Taxon& taxon = phylogeny.taxon(slot);
    if (taxon.dropped) continue;
    below_[slot] = 0;
    waiting_[slot] = taxon.children;
    if (taxon.children == 0) ready_.push_back(slot);
  }
  for (const TaxonSlot slot : living) below_[slot] = 1;
  // Each subtree is summed once its children's are: from the leaves up, a slot's branch carries
  // its living descendants, and a pair of the living is as far apart as the branches that carry
  // one of them and not the other: Σ length × b × (N - b) over the branches.
  const auto n = static_cast<std::int64_t>(living.size());
  __extension__ using Wide = __int128;
  Wide pair_distances = 0;
  std::int64_t mrca_origin = -1;
  while (!ready_.empty()) {
    const TaxonSlot slot = ready_.back();
    ready_.pop_back();
    const Taxon& taxon = phylogeny.taxon(slot);
    const std::int64_t below = below_[slot];
    if (below > 0) {
      ++measures.ancestry_taxa;
      if (below == n) mrca_origin = std::max(mrca_origin, taxon.origin);
    }
    if (taxon.parent == kNoTaxon) continue;
    if (below > 0) {
      const std::int64_t length = taxon.origin - phylogeny.taxon(taxon.parent).origin;
      measures.phylogenetic_diversity += length;
      pair_distances += Wide{length} * below * (n - below);
    }
    below_[taxon.parent] += below;
    if (--waiting_[taxon.parent] == 0) ready_.push_back(taxon.parent);
  }
  if (n > 1) {
    measures.mean_pairwise_distance = static_cast<double>(pair_distances) /
                                      (static_cast<double>(n) * static_cast<double>(n - 1) / 2.0);
  }
  measures.mrca_depth = mrca_origin;
  return measures;
}

}  // namespace turtles::lab
