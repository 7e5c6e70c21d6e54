#include "history/diversity.hpp"

#include <algorithm>
#include <cmath>

namespace turtles::lab {

double genotypeEntropy(std::span<const std::uint32_t> copies, std::vector<std::int64_t>& scratch) {
  std::int64_t n = 0;
  std::uint32_t most = 0;
  for (const std::uint32_t count : copies) {
    n += count;
    most = std::max(most, count);
  }
  if (n == 0) return 0.0;
  std::vector<std::int64_t>& genomes_with = scratch;  // [c]: the genomes with c copies
  genomes_with.assign(std::size_t{most} + 1, 0);
  for (const std::uint32_t count : copies) ++genomes_with[count];
  // H = log2 N - (1/N) Σ c log2 c over the copies c of each genome.
  double weighted = 0.0;
  for (std::size_t count = 2; count < genomes_with.size(); ++count) {
    if (genomes_with[count] == 0) continue;
    const auto c = static_cast<double>(count);
    weighted += static_cast<double>(genomes_with[count]) * c * std::log2(c);
  }
  const auto total = static_cast<double>(n);
  const double entropy = std::log2(total) - weighted / total;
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
  if (stamp_.size() < slots) stamp_.resize(slots, 0);
  ready_.clear();
  ++measures_;
  // A slot's sums start when the measure first meets it. Pruned, every taxon kept is an ancestor
  // of the living, so the measure meets them all from the living up, and none of the free slots;
  // with every taxon kept, the dead leaves are met first.
  const auto start = [this, &phylogeny](TaxonSlot slot) {
    if (stamp_[slot] == measures_) return;
    stamp_[slot] = measures_;
    below_[slot] = 0;
    waiting_[slot] = phylogeny.taxon(slot).children;
  };
  if (phylogeny.keepsAll()) {
    for (TaxonSlot slot = 0; slot < slots; ++slot) {
      start(slot);
      if (waiting_[slot] == 0) ready_.push_back(slot);
    }
  }
  for (const TaxonSlot slot : living) {
    start(slot);
    below_[slot] = 1;
    if (!phylogeny.keepsAll() && waiting_[slot] == 0) ready_.push_back(slot);
  }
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
    start(taxon.parent);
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
