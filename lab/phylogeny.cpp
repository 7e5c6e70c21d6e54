/*
 * Keeps the family tree of genomes, where a root holds its whole genome and a child only the words
 * that differ from its parent's. Taxa lie in slots that are reused after pruning, so slot order is
 * not birth order; ids only rise, and work that needs parents before children goes by id. Each
 * taxon counts its kept children, and pruning drops it only when it is destroyed and that count is
 * zero. Genomes are rebuilt by applying changes from the root down, and a saved tree names taxa by
 * id, since loading gives them new slots.
 */
#include "phylogeny.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "genome_census.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

// The words in which `words` differ from `old_words`, appended to `changes`. A child differs from
// its parent in about one word in 34, so the words are compared 16 bytes at a time and only a
// stretch that differs is looked at word by word.
template <typename Word>
void appendChangedWords(const Word* old_words, const Word* words, std::size_t length,
                        std::vector<WordChange>& changes) {
  // Four words of 32 bits or eight of 16 make a stretch. With 32-bit words and a length of 10, the
  // loop covers words 0 to 7 and the last call takes 8 and 9.
  constexpr std::size_t kStretch = 16 / sizeof(Word);
  const auto compareWords = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (words[k] != old_words[k]) {
        changes.push_back({static_cast<std::uint32_t>(k), old_words[k], words[k]});
      }
    }
  };
  std::size_t k = 0;
  for (; k + kStretch <= length; k += kStretch) {
    std::uint64_t a[2];
    std::uint64_t b[2];
    // Copying avoids any demand on the words' alignment or type; byte order is no matter, as only
    // equality is tested.
    std::memcpy(a, old_words + k, sizeof a);
    std::memcpy(b, words + k, sizeof b);
    if (((a[0] ^ b[0]) | (a[1] ^ b[1])) != 0) compareWords(k, k + kStretch);
  }
  compareWords(k, length);
}

void appendChanges(const Genome& from, const Genome& genome, std::vector<WordChange>& changes) {
  genome.visit([&]<typename Word>(std::span<const Word> words) {
    // Must come before the comparison, which reads both arrays up to the one length.
    if (from.size() != words.size()) {
      raise(FailureKind::Defect, "a child's genome is not as long as its parent's");
    }
    appendChangedWords(from.data<Word>(), words.data(), words.size(), changes);
  });
}

// Applies a child's changes to its parent's words.
void applyChanges(const Taxon& taxon, std::vector<std::uint32_t>& words) {
  // The words must be the parent's genome on entry: old_word is not compared with what is there.
  for (const WordChange& change : taxon.changes) {
    if (change.index >= words.size()) {
      raise(FailureKind::ValueError, "taxon " + std::to_string(taxon.id) + " changes word " +
                                         std::to_string(change.index) + " of a genome of " +
                                         std::to_string(words.size()));
    }
    words[change.index] = change.new_word;
  }
}

}  // namespace

// Takes the slot freed last, or adds one. A reused slot still holds its former taxon, so every
// field is set here but root_genome, which prune has emptied; a new field of Taxon needs its line
// here too.
TaxonSlot Phylogeny::newTaxon(TaxonSlot parent, std::int64_t origin) {
  TaxonSlot slot = taxa_.size();
  if (free_.empty()) {
    taxa_.emplace_back();
  } else {
    slot = free_.back();
    free_.pop_back();
  }
  // Taken only now, because emplace_back may move the taxa and leave an earlier reference
  // dangling.
  Taxon& taxon = taxa_[slot];
  taxon.id = next_id_++;
  taxon.parent = parent;
  taxon.origin = origin;
  taxon.destruction = -1;
  taxon.score = 0;
  taxon.steps = 0;
  taxon.evaluated = false;
  taxon.dropped = false;
  taxon.children = 0;
  taxon.changes.clear();
  // This count is what keeps a destroyed parent in the tree while it has a kept child.
  if (parent != kNoTaxon) ++taxa_[parent].children;
  return slot;
}

TaxonSlot Phylogeny::addRoot(std::int64_t origin, const Genome& genome) {
  const TaxonSlot slot = newTaxon(kNoTaxon, origin);
  taxa_[slot].root_genome = genome;
  return slot;
}

// The changes stay empty until describe fills them; until then the child counts as equal to its
// parent.
TaxonSlot Phylogeny::addChild(TaxonSlot parent, std::int64_t origin) {
  return newTaxon(parent, origin);
}

// The parent is not looked up, so the caller must pass the genome that the changes will later be
// applied to. Clearing first lets a second call replace the first.
void Phylogeny::describe(TaxonSlot slot, const Genome& parent_genome, const Genome& genome) {
  taxa_[slot].changes.clear();
  appendChanges(parent_genome, genome, taxa_[slot].changes);
}

// evaluated tells a real score of 0 from none at all.
void Phylogeny::setResults(TaxonSlot slot, std::int64_t score, std::int64_t steps) {
  Taxon& taxon = taxa_[slot];
  taxon.score = score;
  taxon.steps = steps;
  taxon.evaluated = true;
}

// Marked first, because prune passes over a taxon without a destruction time.
void Phylogeny::destroy(TaxonSlot slot, std::int64_t g) {
  markDestroyed(slot, g);
  prune(slot);
}

// Climbs towards the root, since each drop may free the parent. In a line A, B, C with A and B
// destroyed and no other children, destroying C drops all three; if B still lives, only C goes.
// The test of dropped keeps a slot from entering free_ twice.
void Phylogeny::prune(TaxonSlot slot) {
  if (keep_all_) return;
  while (slot != kNoTaxon && !taxa_[slot].dropped && taxa_[slot].destruction >= 0 &&
         taxa_[slot].children == 0) {
    const TaxonSlot parent = taxa_[slot].parent;
    taxa_[slot].dropped = true;
    // A child's slot keeps its room for the next child's changes; a root's genome goes.
    taxa_[slot].root_genome = Genome();
    free_.push_back(slot);
    if (parent != kNoTaxon) --taxa_[parent].children;
    slot = parent;
  }
}

// A parent gets its id before its child does, so this order puts it first, as genomeHashes and
// load need.
std::vector<TaxonSlot> Phylogeny::keptById() const {
  std::vector<TaxonSlot> slots;
  slots.reserve(kept());
  for (TaxonSlot slot = 0; slot < taxa_.size(); ++slot) {
    if (!taxa_[slot].dropped) slots.push_back(slot);
  }
  std::sort(slots.begin(), slots.end(),
            [this](TaxonSlot a, TaxonSlot b) { return taxa_[a].id < taxa_[b].id; });
  return slots;
}

// Walks up to the root, then turns the line round so that it starts there, as genomesOf needs. No
// slot on the way has been reused, since each ancestor has a kept child.
std::vector<TaxonSlot> Phylogeny::lineOf(TaxonSlot slot) const {
  std::vector<TaxonSlot> line;
  for (; slot != kNoTaxon; slot = taxa_[slot].parent) line.push_back(slot);
  std::reverse(line.begin(), line.end());
  return line;
}

// The line must begin at a root and go from parent to child without a gap: the words carry over
// from one taxon to the next, and only a root sets them afresh.
std::vector<std::vector<std::uint32_t>> Phylogeny::genomesOf(
    std::span<const TaxonSlot> line) const {
  std::vector<std::vector<std::uint32_t>> genomes;
  std::vector<std::uint32_t> words;
  for (const TaxonSlot slot : line) {
    const Taxon& taxon = taxa_[slot];
    if (taxon.parent == kNoTaxon) words = taxon.root_genome.words();
    applyChanges(taxon, words);
    genomes.push_back(words);
  }
  return genomes;
}

// Needs every kept taxon in order of id, as keptById gives them: waiting starts at the full child
// count and reaches zero only when all the children are in the list. The hash at i belongs to
// by_id[i].
std::vector<std::uint64_t> Phylogeny::genomeHashes(std::span<const TaxonSlot> by_id) const {
  // Genomes are rebuilt from the roots down, each parent's before its children's; a genome is
  // kept only until its last child has taken it over, so that what is held is about one
  // generation's genomes, not the whole tree's.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // Turns a taxon's slot into its place in by_id, so it is as long as the slots, dropped ones
  // included.
  std::vector<std::size_t> index_of(taxa_.size(), kNone);
  std::vector<std::vector<std::uint32_t>> genomes(by_id.size());
  std::vector<std::size_t> waiting(by_id.size());  // children not yet rebuilt
  std::vector<std::uint64_t> hashes(by_id.size());
  for (std::size_t i = 0; i < by_id.size(); ++i) {
    const Taxon& taxon = taxa_[by_id[i]];
    index_of[by_id[i]] = i;
    waiting[i] = taxon.children;
    if (taxon.parent == kNoTaxon) {
      genomes[i] = taxon.root_genome.words();
    } else {
      const std::size_t p = index_of[taxon.parent];
      if (p == kNoTaxon || waiting[p] == 0) {
        raise(FailureKind::Defect,
              "taxon " + std::to_string(taxon.id) + " comes before its parent");
      }
      // The last child takes the parent's words by move and the others copy them: three children
      // cost two copies.
      if (--waiting[p] == 0) {
        genomes[i] = std::move(genomes[p]);
      } else {
        genomes[i] = genomes[p];
      }
      // The same words have the same hash. The parent's hash is still there even when its genome
      // has just been moved away.
      if (taxon.changes.empty()) hashes[i] = hashes[p];
      applyChanges(taxon, genomes[i]);
    }
    if (taxon.parent == kNoTaxon || !taxon.changes.empty()) hashes[i] = genomeHash(genomes[i]);
    // Swapping with an empty vector gives the memory back, which clear would not.
    if (waiting[i] == 0) std::vector<std::uint32_t>().swap(genomes[i]);
  }
  return hashes;
}

// A child 7 of taxon 3, born in 2, destroyed in 5, with score 40 and 90 steps, gives
// 7,[3],2,5,40,90. A living root 0 that has not run gives 0,[],0,,, with its last three fields
// empty.
std::string Phylogeny::csv(bool genomes) const {
  std::string text = genomes
                         ? "id,ancestor_list,origin_time,destruction_time,score,steps,mutations,"
                           "genome_hash\n"
                         : "id,ancestor_list,origin_time,destruction_time,score,steps\n";
  const std::vector<TaxonSlot> slots = keptById();
  const std::vector<std::uint64_t> hashes =
      genomes ? genomeHashes(slots) : std::vector<std::uint64_t>{};
  text.reserve(text.size() + slots.size() * 64);
  // The longest piece is three 64-bit numbers of up to 20 characters and five marks, 65 in all, so
  // snprintf cuts nothing and n is the length written.
  char row[192];
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const Taxon& taxon = taxa_[slots[i]];
    const bool root = taxon.parent == kNoTaxon;
    int n =
        root ? std::snprintf(row, sizeof row, "%" PRId64 ",[],%" PRId64 ",", taxon.id, taxon.origin)
             : std::snprintf(row, sizeof row, "%" PRId64 ",[%" PRId64 "],%" PRId64 ",", taxon.id,
                             taxa_[taxon.parent].id, taxon.origin);
    text.append(row, static_cast<std::size_t>(n));
    // A living taxon has -1 here; 0 is a real time, so it is written.
    if (taxon.destruction >= 0) text += std::to_string(taxon.destruction);
    text += ',';
    // A turtle of the last refill has not run yet, and a root has no parent to differ from.
    if (taxon.evaluated) {
      n = std::snprintf(row, sizeof row, "%" PRId64 ",%" PRId64, taxon.score, taxon.steps);
      text.append(row, static_cast<std::size_t>(n));
    } else {
      text += ',';
    }
    if (!genomes) {
      text += '\n';
      continue;
    }
    text += ',';
    // Empty for a root, while a child equal to its parent gets 0.
    if (!root) text += std::to_string(taxon.changes.size());
    // Leading zeros give every hash 16 digits: 255 becomes 00000000000000ff.
    n = std::snprintf(row, sizeof row, ",%016" PRIx64 "\n", hashes[i]);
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
      // Three values in a row for each change, without an array of their own; load steps through
      // them by three.
      changes.push_back(change.index);
      changes.push_back(change.old_word);
      changes.push_back(change.new_word);
    }
    // load reads these values by position, so their order is the format: the changes are at 7 and
    // the root's words at 8.
    taxa.push_back({taxon.id, parentId(slot), taxon.origin, taxon.destruction, taxon.score,
                    taxon.steps, taxon.evaluated, std::move(changes), taxon.root_genome.words()});
  }
  nlohmann::json ids = nlohmann::json::array();
  for (const TaxonSlot slot : living) ids.push_back(taxa_[slot].id);
  const nlohmann::json state = {{"keep_all", keep_all_},
                                {"next_id", next_id_},
                                {"taxa", std::move(taxa)},
                                {"living", std::move(ids)}};
  // CBOR is binary, so the string may hold zero bytes and must be handled by its length.
  const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(state);
  return std::string(bytes.begin(), bytes.end());
}

// Gives the new slots of the living taxa in their saved order. The word size is not in the saved
// state, so the caller's bits must be those of the saved genomes.
std::vector<TaxonSlot> Phylogeny::load(std::string_view bytes, std::int64_t bits) {
  try {
    const nlohmann::json state = nlohmann::json::from_cbor(bytes);
    if (state.at("keep_all").get<bool>() != keep_all_) {
      raise(FailureKind::ValueError,
            keep_all_ ? "the saved phylogeny was pruned" : "the saved phylogeny keeps every taxon");
    }
    // Cleared only after the check of keep_all_, so a mismatch leaves the present tree as it was.
    taxa_.clear();
    free_.clear();
    // Taxa are saved by id, so a parent comes before its children.
    std::vector<std::pair<std::int64_t, TaxonSlot>> slot_of_id;
    const auto find = [&slot_of_id](std::int64_t id) {
      // The list is sorted because ids are checked to rise as they are added. Slot 0 is the
      // lowest, so the search lands on the pair with this id whatever its slot.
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
      // Only taxa already read can be found, so a taxon cannot descend from itself or from a later
      // one.
      taxon.parent = parent < 0 ? kNoTaxon : find(parent);
      taxon.origin = row.at(2).get<std::int64_t>();
      taxon.destruction = row.at(3).get<std::int64_t>();
      taxon.score = row.at(4).get<std::int64_t>();
      taxon.steps = row.at(5).get<std::int64_t>();
      taxon.evaluated = row.at(6).get<bool>();
      if (taxon.parent == kNoTaxon) {
        taxon.root_genome = Genome(bits, row.at(8).get<std::vector<std::uint32_t>>());
      }
      const nlohmann::json& changes = row.at(7);
      for (std::size_t k = 0; k + 2 < changes.size(); k += 3) {
        taxon.changes.push_back({changes[k].get<std::uint32_t>(),
                                 changes[k + 1].get<std::uint32_t>(),
                                 changes[k + 2].get<std::uint32_t>()});
      }
      // The child counts are not saved but counted again here.
      if (taxon.parent != kNoTaxon) ++taxa_[taxon.parent].children;
      // The size is the slot that the push_back below fills, so it is read first.
      slot_of_id.emplace_back(taxon.id, taxa_.size());
      taxa_.push_back(std::move(taxon));
    }
    // Taken from the saved state rather than from the last taxon, as later ones may have been
    // pruned and their ids must not come back.
    next_id_ = state.at("next_id").get<std::int64_t>();
    std::vector<TaxonSlot> living;
    for (const nlohmann::json& id : state.at("living"))
      living.push_back(find(id.get<std::int64_t>()));
    return living;
  } catch (const nlohmann::json::exception& error) {
    // Turns broken CBOR, a missing key or a wrong type into a ValueError; the failures raised
    // above pass by this handler unchanged.
    raise(FailureKind::ValueError, std::string("not a saved phylogeny: ") + error.what());
  }
}

}  // namespace turtles::lab
