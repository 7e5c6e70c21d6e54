#include "phylogeny.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "genome_census.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

// The words in which `genome` differs from `from`, appended to `changes`; a genome of zeros when
// `from` is null.
void appendChanges(const Genome* from, const Genome& genome, std::vector<WordChange>& changes) {
  genome.visit([&]<typename Word>(std::span<const Word> words) {
    const Word* old_words = from != nullptr ? from->data<Word>() : nullptr;
    for (std::size_t k = 0; k < words.size(); ++k) {
      const std::uint32_t old_word = old_words != nullptr ? old_words[k] : 0;
      if (words[k] != old_word) {
        changes.push_back({static_cast<std::uint32_t>(k), old_word, words[k]});
      }
    }
  });
}

}  // namespace

TaxonSlot Phylogeny::newTaxon(TaxonSlot parent, std::int64_t origin) {
  TaxonSlot slot = taxa_.size();
  if (free_.empty()) {
    taxa_.emplace_back();
  } else {
    slot = free_.back();
    free_.pop_back();
  }
  Taxon& taxon = taxa_[slot];
  taxon.id = next_id_++;
  taxon.parent = parent;
  taxon.origin = origin;
  taxon.destruction = -1;
  taxon.score = 0;
  taxon.steps = 0;
  taxon.evaluated = false;
  taxon.children = 0;
  taxon.changes.clear();
  if (parent != kNoTaxon) ++taxa_[parent].children;
  return slot;
}

TaxonSlot Phylogeny::addRoot(std::int64_t origin, const Genome& genome) {
  const TaxonSlot slot = newTaxon(kNoTaxon, origin);
  appendChanges(nullptr, genome, taxa_[slot].changes);
  taxa_[slot].genome_hash = genomeHash(genome, wide_words_);
  return slot;
}

TaxonSlot Phylogeny::addChild(TaxonSlot parent, std::int64_t origin, const Genome& parent_genome,
                              const Genome& genome) {
  const TaxonSlot slot = newTaxon(parent, origin);
  Taxon& taxon = taxa_[slot];
  if (genome == parent_genome) {
    taxon.genome_hash = taxa_[parent].genome_hash;
  } else {
    appendChanges(&parent_genome, genome, taxon.changes);
    taxon.genome_hash = genomeHash(genome, wide_words_);
  }
  return slot;
}

void Phylogeny::setResults(TaxonSlot slot, std::int64_t score, std::int64_t steps) {
  Taxon& taxon = taxa_[slot];
  taxon.score = score;
  taxon.steps = steps;
  taxon.evaluated = true;
}

void Phylogeny::destroy(TaxonSlot slot, std::int64_t g) {
  taxa_[slot].destruction = g;
  if (!keep_all_) prune(slot);
}

void Phylogeny::prune(TaxonSlot slot) {
  while (slot != kNoTaxon && taxa_[slot].destruction >= 0 && taxa_[slot].children == 0) {
    const TaxonSlot parent = taxa_[slot].parent;
    free_.push_back(slot);
    if (parent != kNoTaxon) --taxa_[parent].children;
    slot = parent;
  }
}

std::vector<TaxonSlot> Phylogeny::keptById() const {
  std::vector<bool> dropped(taxa_.size(), false);
  for (const TaxonSlot slot : free_) dropped[slot] = true;
  std::vector<TaxonSlot> slots;
  slots.reserve(kept());
  for (TaxonSlot slot = 0; slot < taxa_.size(); ++slot) {
    if (!dropped[slot]) slots.push_back(slot);
  }
  std::sort(slots.begin(), slots.end(),
            [this](TaxonSlot a, TaxonSlot b) { return taxa_[a].id < taxa_[b].id; });
  return slots;
}

std::vector<TaxonSlot> Phylogeny::lineOf(TaxonSlot slot) const {
  std::vector<TaxonSlot> line;
  for (; slot != kNoTaxon; slot = taxa_[slot].parent) line.push_back(slot);
  std::reverse(line.begin(), line.end());
  return line;
}

std::vector<std::vector<std::uint32_t>> Phylogeny::genomesOf(std::span<const TaxonSlot> line,
                                                             std::size_t length) const {
  std::vector<std::vector<std::uint32_t>> genomes;
  std::vector<std::uint32_t> words(length, 0);
  for (const TaxonSlot slot : line) {
    if (taxa_[slot].parent == kNoTaxon) words.assign(length, 0);
    for (const WordChange& change : taxa_[slot].changes) {
      if (change.index >= length) {
        raise(FailureKind::ValueError, "taxon " + std::to_string(taxa_[slot].id) +
                                           " changes word " + std::to_string(change.index) +
                                           " of a genome of " + std::to_string(length));
      }
      words[change.index] = change.new_word;
    }
    genomes.push_back(words);
  }
  return genomes;
}

std::string Phylogeny::csv() const {
  std::string text =
      "id,ancestor_list,origin_time,destruction_time,score,steps,mutations,genome_hash\n";
  const std::vector<TaxonSlot> slots = keptById();
  text.reserve(text.size() + slots.size() * 64);
  char row[192];
  for (const TaxonSlot slot : slots) {
    const Taxon& taxon = taxa_[slot];
    const bool root = taxon.parent == kNoTaxon;
    int n =
        root ? std::snprintf(row, sizeof row, "%" PRId64 ",[],%" PRId64 ",", taxon.id, taxon.origin)
             : std::snprintf(row, sizeof row, "%" PRId64 ",[%" PRId64 "],%" PRId64 ",", taxon.id,
                             taxa_[taxon.parent].id, taxon.origin);
    text.append(row, static_cast<std::size_t>(n));
    if (taxon.destruction >= 0) text += std::to_string(taxon.destruction);
    text += ',';
    // A turtle of the last refill has not run yet, and a root has no parent to differ from.
    if (taxon.evaluated) {
      n = std::snprintf(row, sizeof row, "%" PRId64 ",%" PRId64, taxon.score, taxon.steps);
      text.append(row, static_cast<std::size_t>(n));
    } else {
      text += ',';
    }
    text += ',';
    if (!root) text += std::to_string(taxon.changes.size());
    n = std::snprintf(row, sizeof row, ",%016" PRIx64 "\n", taxon.genome_hash);
    text.append(row, static_cast<std::size_t>(n));
  }
  return text;
}

std::string Phylogeny::save(std::span<const TaxonSlot> living) const {
  nlohmann::json taxa = nlohmann::json::array();
  for (const TaxonSlot slot : keptById()) {
    const Taxon& taxon = taxa_[slot];
    nlohmann::json changes = nlohmann::json::array();
    for (const WordChange& change : taxon.changes) {
      changes.push_back(change.index);
      changes.push_back(change.old_word);
      changes.push_back(change.new_word);
    }
    taxa.push_back({taxon.id, taxon.parent == kNoTaxon ? -1 : taxa_[taxon.parent].id, taxon.origin,
                    taxon.destruction, taxon.score, taxon.steps, taxon.evaluated, taxon.genome_hash,
                    std::move(changes)});
  }
  nlohmann::json ids = nlohmann::json::array();
  for (const TaxonSlot slot : living) ids.push_back(taxa_[slot].id);
  const nlohmann::json state = {{"keep_all", keep_all_},
                                {"next_id", next_id_},
                                {"taxa", std::move(taxa)},
                                {"living", std::move(ids)}};
  const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(state);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<TaxonSlot> Phylogeny::load(std::string_view bytes) {
  try {
    const nlohmann::json state = nlohmann::json::from_cbor(bytes);
    if (state.at("keep_all").get<bool>() != keep_all_) {
      raise(FailureKind::ValueError,
            keep_all_ ? "the saved phylogeny was pruned" : "the saved phylogeny keeps every taxon");
    }
    taxa_.clear();
    free_.clear();
    // Taxa are saved by id, so a parent comes before its children.
    std::vector<std::pair<std::int64_t, TaxonSlot>> slot_of_id;
    const auto find = [&slot_of_id](std::int64_t id) {
      const auto it =
          std::lower_bound(slot_of_id.begin(), slot_of_id.end(), std::pair{id, TaxonSlot{0}});
      if (it == slot_of_id.end() || it->first != id) {
        raise(FailureKind::ValueError, "the saved phylogeny names no taxon " + std::to_string(id));
      }
      return it->second;
    };
    for (const nlohmann::json& row : state.at("taxa")) {
      Taxon taxon;
      taxon.id = row.at(0).get<std::int64_t>();
      if (!slot_of_id.empty() && taxon.id <= slot_of_id.back().first) {
        raise(FailureKind::ValueError, "the saved phylogeny's taxa are not in order of birth");
      }
      const std::int64_t parent = row.at(1).get<std::int64_t>();
      taxon.parent = parent < 0 ? kNoTaxon : find(parent);
      taxon.origin = row.at(2).get<std::int64_t>();
      taxon.destruction = row.at(3).get<std::int64_t>();
      taxon.score = row.at(4).get<std::int64_t>();
      taxon.steps = row.at(5).get<std::int64_t>();
      taxon.evaluated = row.at(6).get<bool>();
      taxon.genome_hash = row.at(7).get<std::uint64_t>();
      const nlohmann::json& changes = row.at(8);
      for (std::size_t k = 0; k + 2 < changes.size(); k += 3) {
        taxon.changes.push_back({changes[k].get<std::uint32_t>(),
                                 changes[k + 1].get<std::uint32_t>(),
                                 changes[k + 2].get<std::uint32_t>()});
      }
      if (taxon.parent != kNoTaxon) ++taxa_[taxon.parent].children;
      slot_of_id.emplace_back(taxon.id, taxa_.size());
      taxa_.push_back(std::move(taxon));
    }
    next_id_ = state.at("next_id").get<std::int64_t>();
    std::vector<TaxonSlot> living;
    for (const nlohmann::json& id : state.at("living"))
      living.push_back(find(id.get<std::int64_t>()));
    return living;
  } catch (const nlohmann::json::exception& error) {
    raise(FailureKind::ValueError, std::string("not a saved phylogeny: ") + error.what());
  }
}

}  // namespace turtles::lab
