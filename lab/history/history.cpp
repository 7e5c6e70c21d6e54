#include "history/history.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "commands/listing.hpp"
#include "map_type.hpp"
#include "outputs/json_line.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

void appendHexString(std::string& text, std::uint32_t word, std::int64_t bits) {
  text += '"';
  appendHexWord(text, word, bits);
  text += '"';
}

// One record of the line of descent: the taxon, its genome and the words it changed.
std::string lineageRecord(const Phylogeny& phylogeny, TaxonSlot slot,
                          std::span<const std::uint32_t> genome, std::int64_t bits) {
  const Taxon& taxon = phylogeny.taxon(slot);
  std::string text = "{\"id\":" + std::to_string(taxon.id);
  appendMember(text, "parent", phylogeny.parentId(slot));
  appendMember(text, "generation", taxon.origin);
  appendMember(text, "score", taxon.score);
  appendMember(text, "steps", taxon.steps);
  appendGenome(text, genome, bits);
  text += ",\"changes\":[";
  // A root's words are its own, not changes.
  if (taxon.parent != kNoTaxon) {
    for (std::size_t k = 0; k < taxon.changes.size(); ++k) {
      const WordChange& change = taxon.changes[k];
      text += k > 0 ? ",[" : "[";
      text += std::to_string(change.index);
      text += ',';
      appendHexString(text, change.old_word, bits);
      text += ',';
      appendHexString(text, change.new_word, bits);
      text += ']';
    }
  }
  text += "]}\n";
  return text;
}

}  // namespace

std::string worldRecord(const RunState& run) {
  std::string text = "{\"seed\":" + std::to_string(run.seed());
  appendConfiguration(text, run.input());
  text += ",\"treasures\":[";
  const std::vector<Location> treasures = getTreasures(run.map());
  for (std::size_t k = 0; k < treasures.size(); ++k) {
    text += k > 0 ? ",[" : "[";
    text += std::to_string(treasures[k].x);
    text += ',';
    text += std::to_string(treasures[k].y);
    text += ']';
  }
  text += "]}\n";
  return text;
}

HistoryRecorder::HistoryRecorder(const RunState& run, HistoryOutputs outputs, std::int64_t last,
                                 bool fresh)
    : outputs_(outputs), last_(last), phylogeny_(outputs.keep_all), header_due_(fresh) {
  phylogeny_.watchGrowth(&memory_);
  slots_.reset(static_cast<std::size_t>(std::max<std::int64_t>(run.input().population, 0)));
  if (!fresh) return;
  for (const TurtleRef& turtle : run.turtles()) {
    const TaxonSlot slot = phylogeny_.addRoot(run.generation(), turtle->instructions);
    slots_.insert(turtle.get(), slot);
    newborns_.push_back({turtle.get(), slot, nullptr});
  }
  followMemory();
  if (outputs_.population != nullptr) outputs_.population->piece(worldRecord(run));
}

void HistoryRecorder::followMemory() {
  const std::size_t held = phylogeny_.heldBytes();
  memory_.changed(memory_held_, held);
  memory_held_ = held;
}

TaxonSlot HistoryRecorder::slotOf(const Turtle& turtle) const {
  const TurtleTable::Entry* entry = slots_.find(&turtle);
  if (entry == nullptr) raise(FailureKind::Defect, "a turtle of the run has no taxon");
  return static_cast<TaxonSlot>(entry->value);
}

std::string HistoryRecorder::phylogenyCsv(const Population& turtles) const {
  // A copy, and its text: a row takes fewer bytes than a taxon.
  requireMemory(saturatingProduct(phylogeny_.heldBytes(), 2));
  Phylogeny now = phylogeny_;
  for (const TurtleRef& turtle : turtles) {
    if (!turtle->evaluated) continue;
    const TaxonSlot slot = slotOf(*turtle);
    if (!now.taxon(slot).evaluated) now.setResults(slot, turtle->score, turtle->steps);
  }
  return now.csv(outputs_.genomes);
}

DiversityMeasures HistoryRecorder::diversityOf(const Population& turtles) {
  living_.clear();
  for (const TurtleRef& turtle : turtles) living_.push_back(slotOf(*turtle));
  return diversity_.measure(phylogeny_, living_);
}

HistoryRecorder::Ids HistoryRecorder::idsOf(const Turtle& turtle) const {
  const TaxonSlot slot = slotOf(turtle);
  return {phylogeny_.taxon(slot).id, phylogeny_.parentId(slot)};
}

void HistoryRecorder::scored(RunState& run, std::int64_t g) {
  for (const Newborn& newborn : newborns_) {
    phylogeny_.setResults(newborn.slot, newborn.turtle->score, newborn.turtle->steps);
  }
  if (outputs_.lineage != nullptr && !run.turtles().empty()) {
    // The first turtle of the highest score: the one that a stable best-first sort puts first,
    // whether or not an earlier observer has sorted.
    const Turtle* best = run.turtles().front().get();
    for (const TurtleRef& turtle : run.turtles()) {
      if (turtle->score > best->score) best = turtle.get();
    }
    best_ = slotOf(*best);
  }
  if (outputs_.population != nullptr && outputs_.population_cadence.includes(g)) {
    writePopulation(run, run.turtles(), g);
  }
  if (g == last_) {
    writeHistory(run, g);
  } else if (outputs_.phylogeny_cadence && outputs_.phylogeny_cadence->includes(g)) {
    writePhylogeny(g);
  }
}

void HistoryRecorder::describeChildren(Phylogeny& phylogeny, bool every) const {
  if (!outputs_.genomes) return;
  for (const Newborn& newborn : newborns_) {
    if (newborn.parent == nullptr) continue;
    if (every || phylogeny.taxon(newborn.slot).destruction < 0) {
      phylogeny.describe(newborn.slot, newborn.parent->instructions, newborn.turtle->instructions);
    }
  }
}

void HistoryRecorder::selected(const RunState& run, std::int64_t g) {
  // A population that died out ends the run here: its history is that of the generation scored.
  if (run.turtles().empty() && !written_) writeHistory(run, g);
  // Its snapshot too, whatever the cadence: the record ends where the run did.
  if (run.turtles().empty() && outputs_.population != nullptr &&
      !outputs_.population_cadence.includes(g)) {
    writePopulation(run, run.spare(), g);
  }
  dead_.clear();
  for (const TurtleRef& dropped : run.spare()) {
    dead_.push_back(slotOf(*dropped));
    slots_.erase(dropped.get());
    phylogeny_.markDestroyed(dead_.back(), g);
  }
  // A child that died at its first selection has no descendant, and goes unless all are kept.
  describeChildren(phylogeny_, outputs_.keep_all);
  newborns_.clear();
  for (const TaxonSlot slot : dead_) phylogeny_.prune(slot);
  followMemory();
}

void HistoryRecorder::refilled(const RunState& run, std::int64_t g, std::size_t survivors,
                               std::span<const std::size_t> parents) {
  for (std::size_t k = 0; k < parents.size(); ++k) {
    const Turtle* parent = run.turtles()[parents[k]].get();
    const Turtle* child = run.turtles()[survivors + k].get();
    const TaxonSlot slot = phylogeny_.addChild(slotOf(*parent), g + 1);
    slots_.insert(child, slot);
    newborns_.push_back({child, slot, parent});
  }
  followMemory();
}

void HistoryRecorder::writePhylogeny(std::int64_t g) {
  // The newborns are alive: none has met its selection yet.
  describeChildren(phylogeny_, true);
  for (Newborn& newborn : newborns_) newborn.parent = nullptr;
  followMemory();
  // A population that died out at a generation of the cadence has its snapshot already.
  if (outputs_.phylogeny == nullptr || snapshot_at_ == g) return;
  snapshot_at_ = g;
  // The text is written whole: a row takes fewer bytes than a taxon.
  requireMemory(phylogeny_.heldBytes());
  if (!outputs_.phylogeny_cadence) {
    outputs_.phylogeny->piece(phylogeny_.csv(outputs_.genomes));
    return;
  }
  outputs_.phylogeny->piece(phylogeny_.csv(outputs_.genomes, g, header_due_));
  header_due_ = false;
}

void HistoryRecorder::writeHistory(const RunState& run, std::int64_t g) {
  written_ = true;
  writePhylogeny(g);
  if (outputs_.lineage == nullptr || best_ == kNoTaxon) return;
  outputs_.lineage->piece(worldRecord(run));
  const std::vector<TaxonSlot> line = phylogeny_.lineOf(best_);
  const std::vector<std::vector<std::uint32_t>> genomes = phylogeny_.genomesOf(line);
  for (std::size_t k = 0; k < line.size(); ++k) {
    outputs_.lineage->piece(lineageRecord(phylogeny_, line[k], genomes[k], run.input().bits));
  }
}

void HistoryRecorder::writePopulation(const RunState& run, const Population& turtles,
                                      std::int64_t g) {
  // In order of birth, so that a snapshot does not depend on which other records sorted the
  // population.
  by_id_.clear();
  for (const TurtleRef& turtle : turtles) {
    by_id_.emplace_back(phylogeny_.taxon(slotOf(*turtle)).id, turtle.get());
  }
  std::sort(by_id_.begin(), by_id_.end());
  std::string text;
  for (const auto& [id, turtle] : by_id_) {
    text = "{\"generation\":" + std::to_string(g);
    appendMember(text, "id", id);
    appendMember(text, "parent", idsOf(*turtle).parent);
    appendMember(text, "score", turtle->score);
    appendMember(text, "steps", turtle->steps);
    appendGenome(text, turtle->instructions, run.input().bits);
    text += "}\n";
    outputs_.population->piece(text);
  }
}

std::string HistoryRecorder::saveState(const RunState& run) const {
  std::vector<TaxonSlot> living;
  living.reserve(run.turtles().size());
  for (const TurtleRef& turtle : run.turtles()) living.push_back(slotOf(*turtle));
  // The children of the refill just done are saved described, since their parents' genomes may be
  // gone by the time the resumed run meets their selection: described apart, as a copy of the
  // whole phylogeny would double what a checkpoint costs. Its bytes are fewer than the taxa's.
  Phylogeny::DescribedChanges described;
  if (outputs_.genomes) {
    for (const Newborn& newborn : newborns_) {
      if (newborn.parent == nullptr) continue;
      described.emplace_back(newborn.slot, Phylogeny::changesBetween(newborn.parent->instructions,
                                                                     newborn.turtle->instructions));
    }
    std::sort(described.begin(), described.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  requireMemory(phylogeny_.heldBytes());
  return phylogeny_.save(living, described);
}

void HistoryRecorder::loadState(const RunState& run, std::string_view bytes) {
  const std::vector<TaxonSlot> living = phylogeny_.load(bytes, run.input().bits);
  if (living.size() != run.turtles().size()) {
    raise(FailureKind::ValueError, "the saved history has " + std::to_string(living.size()) +
                                       " living turtles, the run " +
                                       std::to_string(run.turtles().size()));
  }
  followMemory();
  slots_.reset(run.turtles().size());
  newborns_.clear();
  for (std::size_t k = 0; k < living.size(); ++k) {
    slots_.insert(run.turtles()[k].get(), living[k]);
    if (!phylogeny_.taxon(living[k]).evaluated) {
      newborns_.push_back({run.turtles()[k].get(), living[k], nullptr});
    }
  }
}

}  // namespace turtles::lab
