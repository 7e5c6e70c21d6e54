// The history of a run as an observer of its generations: who descends from whom (the
// phylogeny), the line of descent of the last generation's best turtle, and snapshots of the
// population.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checkpoints/checkpoint.hpp"
#include "driver.hpp"
#include "history/diversity.hpp"
#include "history/phylogeny.hpp"
#include "history/turtle_table.hpp"
#include "observer.hpp"
#include "outputs/recorders.hpp"
#include "runtime/output.hpp"

namespace turtles::lab {

// What a history records, and where; a null output is not recorded.
struct HistoryOutputs {
  Output* phylogeny = nullptr;   // the ALife standard's CSV, written where the run ends
  Output* lineage = nullptr;     // JSON Lines, written where the run ends
  Output* population = nullptr;  // JSON Lines, every turtle of every recorded generation
  Cadence population_cadence;
  bool keep_all = false;  // the phylogeny keeps every taxon, not only the ancestry of the living
  // Each child's genome is described against its parent's, which the phylogeny's `mutations`
  // and `genome_hash` and the line of descent are made from. Without, the history is the ids and
  // the parents alone, for a run that writes none of those outputs.
  bool genomes = true;
  // The phylogeny of these generations too, each a snapshot in one file; none for the end only.
  std::optional<Cadence> phylogeny_cadence = std::nullopt;
};

// Gives every turtle an id at its birth (the first population in order, then each refill's
// children in order), follows it by identity whatever order the population stands in, and keeps
// the phylogeny. The phylogeny and the line of descent are written at the last generation, once
// its turtles are scored, or at the selection that leaves no survivor: the living are then that
// generation's turtles, every one of them run.
class HistoryRecorder : public GenerationObserver, public CheckpointState {
 public:
  // `run` holds its first population, unless the history is not `fresh` but comes from a
  // checkpoint by loadState; `last` is the run's last generation, none when negative (a run
  // stepped from outside, which writes no phylogeny and no line of descent).
  HistoryRecorder(const RunState& run, HistoryOutputs outputs, std::int64_t last,
                  bool fresh = true);
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  void scored(RunState& run, std::int64_t g) override;
  void selected(const RunState& run, std::int64_t g) override;
  void refilled(const RunState& run, std::int64_t g, std::size_t survivors,
                std::span<const std::size_t> parents) override;

  static constexpr std::string_view kSection = "history";
  std::string checkpointSection() const override { return std::string(kSection); }

  // The history after the refill of a generation, for a checkpoint: the phylogeny, and each
  // living turtle's taxon in population order.
  std::string saveState(const RunState& run) const override;

  // Takes back what saveState gave, into a recorder made for the same run resumed with its
  // population in the order saved. Raises ValueError when the bytes are not such a state.
  void loadState(const RunState& run, std::string_view bytes) override;

  const Phylogeny& phylogeny() const { return phylogeny_; }

  // The diversity of `turtles`, living turtles of the run, in its phylogeny as it stands, but for
  // the genotypes' entropy.
  DiversityMeasures diversityOf(const Population& turtles);

  // The phylogeny's CSV as it stands between generations, the turtles born in the last refill
  // with the results they have in `turtles` once run (the phylogeny takes them only when their
  // generation is scored); without the genome columns unless the history describes genomes.
  std::string phylogenyCsv(const Population& turtles) const;

  // A living turtle's id and its parent's (-1 for a turtle of the first population), from its
  // birth up to the selection that drops it.
  struct Ids {
    std::int64_t id = 0;
    std::int64_t parent = -1;
  };
  Ids idsOf(const Turtle& turtle) const;

 private:
  TaxonSlot slotOf(const Turtle& turtle) const;
  // Describes the genomes of the children born in the last refill against their parents': every
  // one, or only those alive.
  void describeChildren(Phylogeny& phylogeny, bool every) const;
  // Writes the phylogeny and the line of descent of generation g, just scored.
  void writeHistory(const RunState& run, std::int64_t g);
  // Writes the phylogeny of generation g, just scored, as it stands.
  void writePhylogeny(std::int64_t g);
  void writePopulation(const RunState& run, const Population& turtles, std::int64_t g);
  // Tells the watch what the phylogeny holds now.
  void followMemory();

  HistoryOutputs outputs_;
  // What the phylogeny holds, watched as the walks are: a long run's history (every taxon, with
  // --phylogeny-all) or a wide genome's changes can outgrow the memory the system has.
  MemoryWatch memory_;
  std::size_t memory_held_ = 0;
  std::int64_t last_;
  Phylogeny phylogeny_;
  TurtleTable slots_;  // each living turtle's taxon
  // The turtles born in the last refill (or the first population), until their first selection:
  // the scoring shows their first run, and their parents, alive until that selection and kept
  // whole until the refill after it, give what their genomes changed.
  struct Newborn {
    const Turtle* turtle;
    TaxonSlot slot;
    const Turtle* parent;  // null for a root, or once the genome is described
  };
  std::vector<Newborn> newborns_;
  std::vector<TaxonSlot> dead_;  // the taxa of the last selection's dropped turtles
  TaxonSlot best_ = kNoTaxon;    // the best turtle of the generation last scored
  bool written_ = false;
  bool header_due_ = true;         // a snapshot's header, which the file's first snapshot has
  std::int64_t snapshot_at_ = -1;  // the generation of the last snapshot written
  std::vector<std::pair<std::int64_t, const Turtle*>> by_id_;  // a snapshot's order
  DiversityMeter diversity_;
  std::vector<TaxonSlot> living_;  // the slots that diversityOf measures
};

// The first record of a file that needs the world a run was made in: its seed, its configuration
// and the treasures' cells in the order the map lists them (as the manifest has them).
std::string worldRecord(const RunState& run);

}  // namespace turtles::lab
