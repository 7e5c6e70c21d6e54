// The phylogeny of a run: every turtle born is a taxon, with its parent, the generations of its
// birth and death, the results of its first run and its genome as the words it changed.
//
// Pruned as Empirical's systematics manager prunes: a taxon that has died and has no living
// descendant is dropped as soon as its death or its last descendant's shows it, so that what is
// kept is the living population and its ancestry, and memory follows that, not the length of the
// run. The ancestry of the living is final, but a taxon kept now may be dropped later, so a
// pruned phylogeny is written only where a run ends (or stops to be resumed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "genome.hpp"

namespace turtles::lab {

// A word in which a genome differs from its parent's.
struct WordChange {
  std::uint32_t index = 0;
  std::uint32_t old_word = 0;
  std::uint32_t new_word = 0;
  friend bool operator==(const WordChange&, const WordChange&) = default;
};

// Where a taxon is kept; stays the same while the taxon is kept.
using TaxonSlot = std::size_t;
inline constexpr TaxonSlot kNoTaxon = std::numeric_limits<TaxonSlot>::max();

// One born turtle.
struct Taxon {
  std::int64_t id = 0;            // the order of birth, from 0
  TaxonSlot parent = kNoTaxon;    // none for a turtle of the first population
  std::int64_t origin = 0;        // the first generation it belongs to
  std::int64_t destruction = -1;  // the generation whose selection removed it; -1 while it lives
  std::int64_t score = 0;         // of its first run, once `evaluated`
  std::int64_t steps = 0;
  bool evaluated = false;
  std::uint64_t genome_hash = 0;  // genomeHash of its words
  std::size_t children = 0;       // child taxa kept
  // The words that differ from the parent's genome, by index; a root's, from a genome of zeros.
  std::vector<WordChange> changes;
};

class Phylogeny {
 public:
  // `keep_all` keeps every taxon: nothing is pruned.
  explicit Phylogeny(bool keep_all) : keep_all_(keep_all) {}

  // A taxon of the first population, born in generation `origin`.
  TaxonSlot addRoot(std::int64_t origin, const Genome& genome);

  // A child of `parent`, whose genome is `parent_genome`, born into generation `origin`.
  TaxonSlot addChild(TaxonSlot parent, std::int64_t origin, const Genome& parent_genome,
                     const Genome& genome);

  // The results of the taxon's first run.
  void setResults(TaxonSlot slot, std::int64_t score, std::int64_t steps);

  // The selection of generation g removed the taxon's turtle.
  void destroy(TaxonSlot slot, std::int64_t g);

  const Taxon& taxon(TaxonSlot slot) const { return taxa_[slot]; }

  // The number of taxa kept, and of taxa born.
  std::size_t kept() const { return taxa_.size() - free_.size(); }
  std::int64_t born() const { return next_id_; }

  // The slots of the taxa kept, by id.
  std::vector<TaxonSlot> keptById() const;

  // The line of descent of a taxon: its root first, the taxon last.
  std::vector<TaxonSlot> lineOf(TaxonSlot slot) const;

  // The genome of each taxon of a line of descent, in order.
  std::vector<std::vector<std::uint32_t>> genomesOf(std::span<const TaxonSlot> line,
                                                    std::size_t length) const;

  // The phylogeny as the ALife data standard's CSV: a header, then a row per taxon kept by id.
  std::string csv() const;

  // The taxa and the living turtles' slots, in the order given, as bytes that load takes back.
  std::string save(std::span<const TaxonSlot> living) const;

  // Takes back what save wrote, into an empty phylogeny; returns the living turtles' slots in the
  // order saved. Raises ValueError when the bytes are not such a state.
  std::vector<TaxonSlot> load(std::string_view bytes);

 private:
  TaxonSlot newTaxon(TaxonSlot parent, std::int64_t origin);
  // Drops a dead taxon without kept children, and the ancestors that this leaves dead and
  // childless.
  void prune(TaxonSlot slot);

  bool keep_all_;
  std::int64_t next_id_ = 0;
  std::vector<Taxon> taxa_;
  std::vector<TaxonSlot> free_;            // slots of dropped taxa, whose arrays keep their room
  std::vector<std::uint32_t> wide_words_;  // a 16-bit genome, widened to be hashed
};

}  // namespace turtles::lab
