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
#include <utility>
#include <vector>

#include "genome.hpp"
#include "runtime/memory.hpp"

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
  bool dropped = false;      // pruned: the slot is free
  std::size_t children = 0;  // child taxa kept
  // A child's genome: the words that differ from its parent's, by index.
  std::vector<WordChange> changes;
  // A root's genome.
  Genome root_genome;
};

class Phylogeny {
 public:
  // `keep_all` keeps every taxon: nothing is pruned.
  explicit Phylogeny(bool keep_all) : keep_all_(keep_all) {}

  // A taxon of the first population, born in generation `origin`.
  TaxonSlot addRoot(std::int64_t origin, const Genome& genome);

  // A child of `parent`, born into generation `origin`; its genome is described apart.
  TaxonSlot addChild(TaxonSlot parent, std::int64_t origin);

  // A child's genome, `genome`, against its parent's, `parent_genome`. Comparing genomes is most
  // of what a phylogeny costs, and most children die at their first selection and are dropped,
  // so a child's genome is described only once it is known to be kept.
  void describe(TaxonSlot slot, const Genome& parent_genome, const Genome& genome);

  // The results of the taxon's first run.
  void setResults(TaxonSlot slot, std::int64_t score, std::int64_t steps);

  // The selection of generation g removed the taxon's turtle: markDestroyed, then prune.
  void destroy(TaxonSlot slot, std::int64_t g);
  void markDestroyed(TaxonSlot slot, std::int64_t g) { taxa_[slot].destruction = g; }

  // Drops a dead taxon without kept children, and the ancestors that this leaves dead and
  // childless, unless every taxon is kept; a taxon dropped already stays so.
  void prune(TaxonSlot slot);

  const Taxon& taxon(TaxonSlot slot) const { return taxa_[slot]; }

  // The id of the taxon's parent; -1 for a taxon of the first population.
  std::int64_t parentId(TaxonSlot slot) const {
    const TaxonSlot parent = taxa_[slot].parent;
    return parent == kNoTaxon ? -1 : taxa_[parent].id;
  }

  // The number of taxa kept.
  std::size_t kept() const { return taxa_.size() - free_.size(); }

  // Whether every taxon is kept, none pruned.
  bool keepsAll() const { return keep_all_; }

  // One past the highest slot in use: a taxon's slot is below it, kept or dropped.
  std::size_t slotCount() const { return taxa_.size(); }

  // The bytes that the taxa hold, with the room their arrays keep, as counted when they change.
  std::size_t heldBytes() const;

  // The watch asked before the taxa grow, so that a phylogeny that cannot have its memory ends
  // the run with "out of memory" before the system kills it; none by default. `memory`
  // outlives the phylogeny or is replaced first.
  void watchGrowth(MemoryWatch* memory) { memory_ = memory; }

  // The slots of the taxa kept, by id.
  std::vector<TaxonSlot> keptById() const;

  // The line of descent of a taxon: its root first, the taxon last.
  std::vector<TaxonSlot> lineOf(TaxonSlot slot) const;

  // The genome of each taxon of a line of descent, in order.
  std::vector<std::vector<std::uint32_t>> genomesOf(std::span<const TaxonSlot> line) const;

  // The genomeHash of each taxon of `by_id`, kept taxa by id.
  std::vector<std::uint64_t> genomeHashes(std::span<const TaxonSlot> by_id) const;

  // The phylogeny as the ALife data standard's CSV: a header, then a row per taxon kept by id.
  // Without `genomes` (a phylogeny whose children's genomes were not described) the columns
  // `mutations` and `genome_hash` are left out.
  // A snapshot of generation `snapshot` (none when negative) has that generation in a first
  // column, `generation`, so that the snapshots of a run follow one another in one file; the
  // header only where `header`.
  std::string csv(bool genomes = true, std::int64_t snapshot = -1, bool header = true) const;

  // The taxa and the living turtles' slots, in the order given, as bytes that load takes back.
  // `described` gives the changes of taxa whose genomes were not described yet, by slot in
  // increasing order, which are saved as though they had been.
  using DescribedChanges = std::vector<std::pair<TaxonSlot, std::vector<WordChange>>>;
  std::string save(std::span<const TaxonSlot> living, const DescribedChanges& described = {}) const;

  // The words in which `genome` differs from `parent_genome`, as describe would keep them.
  static std::vector<WordChange> changesBetween(const Genome& parent_genome, const Genome& genome);

  // Takes back what save wrote for genomes of width `bits`; returns the living turtles' slots in
  // the order saved. Raises ValueError when the bytes are not such a state.
  std::vector<TaxonSlot> load(std::string_view bytes, std::int64_t bits);

 private:
  TaxonSlot newTaxon(TaxonSlot parent, std::int64_t origin);
  // The CBOR document that earlier versions saved.
  std::vector<TaxonSlot> loadDocument(std::string_view bytes, std::int64_t bits);

  // Before the taxa's array or a taxon's changes grow to `bytes` beside what they hold.
  void expectGrowth(std::size_t bytes) {
    if (memory_ != nullptr) memory_->expect(bytes);
  }
  // Counts again what the taxa hold, after they were loaded.
  void recount();

  bool keep_all_;
  MemoryWatch* memory_ = nullptr;
  std::size_t change_entries_ = 0;  // the room of every taxon's changes
  std::size_t root_bytes_ = 0;      // the roots' genomes
  std::int64_t next_id_ = 0;
  std::vector<Taxon> taxa_;
  std::vector<TaxonSlot> free_;  // slots of dropped taxa, whose arrays keep their room
};

}  // namespace turtles::lab
