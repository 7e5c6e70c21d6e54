/*
 * Keeps a family tree of taxa in one array of slots, each non-root taxon holding only the words in
 * which its genome differs from its parent's. addRoot and addChild hand out slots, describe fills
 * in a child's changes, and destroy marks a death and frees dead branches upwards so that their
 * slots can be used again. Slots therefore say nothing about age, and whatever needs parents
 * before children (csv, genomeHashes, save) goes through keptById, which sorts by id. Full genomes
 * are rebuilt when needed by replaying changes from a root downwards. Saving writes ids instead of
 * slots, and loading gives out new slots and counts children and memory afresh.
 */
#include "history/phylogeny.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "checkpoints/checkpoint.hpp"
#include "history/genome_census.hpp"
#include "instruction_sets/any_bit.hpp"
#include "outputs/checked_json.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

// The words in which `words` differ from `old_words`, appended to `changes`. A child differs from
// its parent in about one word in 34, so the words are compared 16 bytes at a time and only a
// stretch that differs is looked at word by word.
// `grow` is told before the changes' room grows.
template <typename Word, typename Grow>
void appendChangedWords(const Word* old_words, const Word* words, std::size_t length,
                        std::vector<WordChange>& changes, const Grow& grow) {
  // Words per 16 bytes: 8 when a word takes 2 bytes, 4 when it takes 4.
  constexpr std::size_t kStretch = 16 / sizeof(Word);
  const auto compareWords = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (words[k] != old_words[k]) {
        // Only a full vector asks for room, so a `grow` that reserves leaves push_back nothing to
        // reallocate, and describe's count of capacity stays exact.
        if (changes.size() == changes.capacity()) grow(changes);
        changes.push_back({static_cast<std::uint32_t>(k), old_words[k], words[k]});
      }
    }
  };
  std::size_t k = 0;
  for (; k + kStretch <= length; k += kStretch) {
    std::uint64_t a[2];
    std::uint64_t b[2];
    // Copying into integers lets the words be read 8 bytes at a time whatever their type and
    // alignment.
    std::memcpy(a, old_words + k, sizeof a);
    std::memcpy(b, words + k, sizeof b);
    // XOR leaves zero only where the bits agree, so the OR of both halves is zero exactly when all
    // 16 bytes match.
    if (((a[0] ^ b[0]) | (a[1] ^ b[1])) != 0) compareWords(k, k + kStretch);
  }
  // The tail shorter than a stretch: with 20 words of 2 bytes, the loop covers 0 to 15 and this
  // call compares 16 to 19.
  compareWords(k, length);
}

// The word type comes from the child's genome and the parent's words are read as the same type, so
// both must have the same word width. The lengths must match too, because the comparison reads the
// parent up to the child's length.
template <typename Grow>
void appendChanges(const Genome& from, const Genome& genome, std::vector<WordChange>& changes,
                   const Grow& grow) {
  genome.visit([&]<typename Word>(std::span<const Word> words) {
    if (from.size() != words.size()) {
      raise(FailureKind::Defect, "a child's genome is not as long as its parent's");
    }
    appendChangedWords(from.data<Word>(), words.data(), words.size(), changes, grow);
  });
}

std::size_t genomeBytes(const Genome& genome) {
  return genome.visit([](auto words) { return words.size_bytes(); });
}

// Applies a child's changes to its parent's words.
void applyChanges(const Taxon& taxon, std::vector<std::uint32_t>& words) {
  // `words` holds the parent's genome on entry and the child's on return. Only new_word is
  // written; old_word is not consulted. The index is checked first because a write past the end
  // would corrupt memory.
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

// Takes the most recently freed slot if there is one, and otherwise appends. Every field but
// root_genome is set again, since a reused slot still holds the dropped taxon's values; its root
// genome was already emptied by prune.
TaxonSlot Phylogeny::newTaxon(TaxonSlot parent, std::int64_t origin) {
  TaxonSlot slot = taxa_.size();
  if (free_.empty()) {
    // Only an append that makes the array reallocate is announced: at a capacity of 4, room for 8
    // taxa is asked for, and at 0, room for 1.
    if (taxa_.size() == taxa_.capacity()) {
      // The array moves to room twice its size, beside the old one until it has moved.
      expectGrowth(
          saturatingProduct(std::max<std::size_t>(2 * taxa_.capacity(), 1), sizeof(Taxon)));
    }
    taxa_.emplace_back();
  } else {
    slot = free_.back();
    free_.pop_back();
  }
  // The reference is taken only after emplace_back, which may move the whole array.
  Taxon& taxon = taxa_[slot];
  // Ids are never reused, unlike slots, so the id alone gives the order of birth, and a child's id
  // is always above its parent's.
  taxon.id = next_id_++;
  taxon.parent = parent;
  taxon.origin = origin;
  taxon.destruction = -1;
  taxon.score = 0;
  taxon.steps = 0;
  taxon.evaluated = false;
  taxon.dropped = false;
  taxon.children = 0;
  // clear keeps the vector's capacity, so change_entries_, which counts capacity, needs no
  // correction here.
  taxon.changes.clear();
  // This count is what keeps an ancestor from being pruned; prune takes it back when the child is
  // dropped.
  if (parent != kNoTaxon) ++taxa_[parent].children;
  return slot;
}

TaxonSlot Phylogeny::addRoot(std::int64_t origin, const Genome& genome) {
  const TaxonSlot slot = newTaxon(kNoTaxon, origin);
  // The watch is asked before the genome is copied, so it can stop the run while the memory is
  // still unused.
  expectGrowth(genomeBytes(genome));
  taxa_[slot].root_genome = genome;
  root_bytes_ += genomeBytes(genome);
  return slot;
}

TaxonSlot Phylogeny::addChild(TaxonSlot parent, std::int64_t origin) {
  return newTaxon(parent, origin);
}

// Replaces whatever changes the slot had, so describing a taxon twice doesn't double them. The
// caller supplies the parent's genome, because the tree holds whole genomes for roots only.
void Phylogeny::describe(TaxonSlot slot, const Genome& parent_genome, const Genome& genome) {
  std::vector<WordChange>& changes = taxa_[slot].changes;
  changes.clear();
  appendChanges(parent_genome, genome, changes, [this](std::vector<WordChange>& full) {
    // Room doubles from 1: 1, 2, 4, 8 and so on, which keeps the number of reallocations small for
    // a long list of changes.
    const std::size_t room = std::max<std::size_t>(2 * full.capacity(), 1);
    expectGrowth(saturatingProduct(room, sizeof(WordChange)));
    // The old capacity is taken out and the new one read back after reserve, because reserve may
    // give more than was asked for.
    change_entries_ -= full.capacity();
    full.reserve(room);
    change_entries_ += full.capacity();
  });
}

std::size_t Phylogeny::heldBytes() const {
  // Capacities are counted, not sizes, so room kept in freed slots for later children is included.
  // The sums saturate, so an enormous total can't wrap round to a small one.
  return saturatingAdd(
      saturatingAdd(taxa_.capacity() * sizeof(Taxon), free_.capacity() * sizeof(TaxonSlot)),
      saturatingAdd(change_entries_ * sizeof(WordChange), root_bytes_));
}

void Phylogeny::recount() {
  // Needed after loading, which fills taxa_ directly and so bypasses the running counts that
  // describe, addRoot and prune maintain.
  change_entries_ = 0;
  root_bytes_ = 0;
  for (const Taxon& taxon : taxa_) {
    change_entries_ += taxon.changes.capacity();
    root_bytes_ += genomeBytes(taxon.root_genome);
  }
}

void Phylogeny::setResults(TaxonSlot slot, std::int64_t score, std::int64_t steps) {
  Taxon& taxon = taxa_[slot];
  taxon.score = score;
  taxon.steps = steps;
  // Tells csv that the score and steps are real results; until then it leaves both columns blank,
  // even though the fields hold 0.
  taxon.evaluated = true;
}

void Phylogeny::destroy(TaxonSlot slot, std::int64_t g) {
  // The mark must come first: prune stops at once at a taxon whose destruction is still -1.
  markDestroyed(slot, g);
  prune(slot);
}

void Phylogeny::prune(TaxonSlot slot) {
  if (keep_all_) return;
  // Climbs while each taxon is dead and childless. If A and its child B are dead and B's only
  // child C dies, C goes, then B, then A; a living A or another child of A would stop the climb
  // there. The `dropped` test keeps a slot from entering free_ twice, which would give it to two
  // taxa.
  while (slot != kNoTaxon && !taxa_[slot].dropped && taxa_[slot].destruction >= 0 &&
         taxa_[slot].children == 0) {
    // Read before the slot is released, as the climb continues from here.
    const TaxonSlot parent = taxa_[slot].parent;
    taxa_[slot].dropped = true;
    // A child's slot keeps its room for the next child's changes; a root's genome goes.
    root_bytes_ -= std::min(root_bytes_, genomeBytes(taxa_[slot].root_genome));
    taxa_[slot].root_genome = Genome();
    free_.push_back(slot);
    if (parent != kNoTaxon) --taxa_[parent].children;
    slot = parent;
  }
}

std::vector<TaxonSlot> Phylogeny::keptById() const {
  std::vector<TaxonSlot> slots;
  slots.reserve(kept());
  for (TaxonSlot slot = 0; slot < taxa_.size(); ++slot) {
    if (!taxa_[slot].dropped) slots.push_back(slot);
  }
  // Slot order isn't birth order once slots are reused: if slot 2 was freed and then given to id
  // 9, a plain walk would put 9 before the id 3 in slot 3.
  std::sort(slots.begin(), slots.end(),
            [this](TaxonSlot a, TaxonSlot b) { return taxa_[a].id < taxa_[b].id; });
  return slots;
}

std::vector<TaxonSlot> Phylogeny::lineOf(TaxonSlot slot) const {
  std::vector<TaxonSlot> line;
  // Parent links lead upwards, so the line is gathered from the taxon to its root and then
  // reversed. An ancestor's slot can't have been reused, since its count of kept children holds it
  // in place.
  for (; slot != kNoTaxon; slot = taxa_[slot].parent) line.push_back(slot);
  std::reverse(line.begin(), line.end());
  return line;
}

std::vector<std::vector<std::uint32_t>> Phylogeny::genomesOf(
    std::span<const TaxonSlot> line) const {
  std::vector<std::vector<std::uint32_t>> genomes;
  // Carried from one taxon to the next, so each step applies only its own changes. This requires
  // that the line starts at a root and that each later taxon is a child of the one before it, as
  // lineOf returns it.
  std::vector<std::uint32_t> words;
  for (const TaxonSlot slot : line) {
    const Taxon& taxon = taxa_[slot];
    if (taxon.parent == kNoTaxon) words = taxon.root_genome.words();
    applyChanges(taxon, words);
    genomes.push_back(words);
  }
  return genomes;
}

std::vector<std::uint64_t> Phylogeny::genomeHashes(std::span<const TaxonSlot> by_id) const {
  // Genomes are rebuilt from the roots down, each parent's before its children's; a genome is
  // kept only until its last child has taken it over, so that what is held is about one
  // generation's genomes, not the whole tree's.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // Maps a slot to its position in `by_id`; kNone marks a taxon not reached yet.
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
      // kNoTaxon and kNone are both the largest size_t, so the test below catches a parent that
      // hasn't been reached. A parent with no children left to wait for has already given up its
      // genome and is refused as well.
      const std::size_t p = index_of[taxon.parent];
      if (p == kNoTaxon || waiting[p] == 0) {
        raise(FailureKind::Defect,
              "taxon " + std::to_string(taxon.id) + " comes before its parent");
      }
      // With two children, the first copies the parent's genome and the second, bringing the count
      // to 0, takes it over without a copy.
      if (--waiting[p] == 0) {
        genomes[i] = std::move(genomes[p]);
      } else {
        genomes[i] = genomes[p];
      }
      // An unchanged child has its parent's genome, so the hash, already computed because parents
      // come first, is reused.
      if (taxon.changes.empty()) hashes[i] = hashes[p];
      applyChanges(taxon, genomes[i]);
    }
    if (taxon.parent == kNoTaxon || !taxon.changes.empty()) hashes[i] = genomeHash(genomes[i]);
    // Swapping with an empty vector gives the memory back, which clear would not do. A taxon
    // without children has nobody to pass its genome to.
    if (waiting[i] == 0) std::vector<std::uint32_t>().swap(genomes[i]);
  }
  return hashes;
}

std::string Phylogeny::csv(bool genomes, std::int64_t snapshot, bool header) const {
  // Snapshot 0 is a real generation and gets a prefix; only a negative one means that there is no
  // generation column.
  const std::string prefix = snapshot >= 0 ? std::to_string(snapshot) + "," : "";
  std::string text;
  if (header) {
    if (snapshot >= 0) text = "generation,";
    text += genomes ? "id,ancestor_list,origin_time,destruction_time,score,steps,mutations,"
                      "genome_hash\n"
                    : "id,ancestor_list,origin_time,destruction_time,score,steps\n";
  }
  const std::vector<TaxonSlot> slots = keptById();
  const std::vector<std::uint64_t> hashes =
      genomes ? genomeHashes(slots) : std::vector<std::uint64_t>{};
  text.reserve(text.size() + slots.size() * (64 + prefix.size()));
  char row[192];
  // A living child with id 7, parent 3, origin 2, score 5 and 40 steps gives "7,[3],2,,5,40"; the
  // gap is its missing destruction time. Before its first run the row is "7,[3],2,,,". With
  // genomes, the number of changed words and the hash follow.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const Taxon& taxon = taxa_[slots[i]];
    const bool root = taxon.parent == kNoTaxon;
    text += prefix;
    // Three 64-bit numbers take at most 20 characters each, so the row always fits its 192 bytes
    // and `n` is the length really written.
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
    if (!genomes) {
      text += '\n';
      continue;
    }
    text += ',';
    if (!root) text += std::to_string(taxon.changes.size());
    // Hashes are padded with zeros to 16 hexadecimal digits, so the column has one width.
    n = std::snprintf(row, sizeof row, ",%016" PRIx64 "\n", hashes[i]);
    text.append(row, static_cast<std::size_t>(n));
  }
  return text;
}

namespace {

// The first bytes of a saved phylogeny, which tell it from the CBOR document that earlier
// versions saved (a CBOR document of a state never starts with a zero byte).
constexpr std::string_view kSavedTag{"\0phylogeny 2\n", 13};

// The bytes of a taxon without its changes and genome: seven numbers and a flag.
constexpr std::size_t kTaxonBytes = 7 * 8 + 1;

}  // namespace

std::vector<WordChange> Phylogeny::changesBetween(const Genome& parent_genome,
                                                  const Genome& genome) {
  std::vector<WordChange> changes;
  // Nothing is reserved or counted here: push_back grows the vector by itself, and the result
  // belongs to the caller, not to a taxon.
  appendChanges(parent_genome, genome, changes, [](std::vector<WordChange>&) {});
  return changes;
}

std::string Phylogeny::save(std::span<const TaxonSlot> living,
                            const DescribedChanges& described) const {
  // Prefers the changes passed in and falls back on the taxon's own. The binary search relies on
  // `described` being sorted by slot, and the explicit return type keeps the lambda from copying
  // the vector on each call.
  const auto changesOf = [&](TaxonSlot slot) -> const std::vector<WordChange>& {
    const auto found =
        std::lower_bound(described.begin(), described.end(), slot,
                         [](const auto& entry, TaxonSlot wanted) { return entry.first < wanted; });
    return found != described.end() && found->first == slot ? found->second : taxa_[slot].changes;
  };
  // Streamed into one buffer of the exact size, a few bytes a word: a checkpoint of a large
  // genome costs what the genome does, not a document tree of it.
  const std::vector<TaxonSlot> kept = keptById();
  // The tag, the flag, the next id, the two counts and 8 bytes for each living id. The sum is an
  // upper bound, as root words are reckoned at 4 bytes and may take 2.
  std::size_t size = kSavedTag.size() + 1 + 8 + 8 + 8 + living.size() * 8;
  for (const TaxonSlot slot : kept) {
    const Taxon& taxon = taxa_[slot];
    size += kTaxonBytes + 8 + changesOf(slot).size() * 12;
    if (taxon.parent == kNoTaxon) size += 8 + taxon.root_genome.size() * 4;  // at most
  }
  ByteWriter out;
  out.bytes().reserve(size);
  out.raw(kSavedTag);
  out.u8(keep_all_ ? 1 : 0);
  out.u64(static_cast<std::uint64_t>(next_id_));
  out.u64(kept.size());
  // The order by id is part of the format: load looks each parent up among the taxa it has already
  // read.
  for (const TaxonSlot slot : kept) {
    const Taxon& taxon = taxa_[slot];
    out.u64(static_cast<std::uint64_t>(taxon.id));
    out.u64(static_cast<std::uint64_t>(parentId(slot) + 1));  // 0 for a root
    out.u64(static_cast<std::uint64_t>(taxon.origin));
    out.u64(static_cast<std::uint64_t>(taxon.destruction + 1));  // 0 while it lives
    // A negative score becomes its two's complement bits, and load's cast back restores it.
    out.u64(static_cast<std::uint64_t>(taxon.score));
    out.u64(static_cast<std::uint64_t>(taxon.steps));
    out.u8(taxon.evaluated ? 1 : 0);
    const std::vector<WordChange>& changes = changesOf(slot);
    out.u64(changes.size());
    for (const WordChange& change : changes) {
      out.u32(change.index);
      out.u32(change.old_word);
      out.u32(change.new_word);
    }
    if (taxon.parent == kNoTaxon) {
      // As the population section has them: the words as they lie in memory, 2 bytes each up to
      // 16 bits, 4 above (checkpoints are little-endian).
      out.u64(taxon.root_genome.size());
      taxon.root_genome.visit([&out](auto words) {
        out.raw(std::string_view(reinterpret_cast<const char*>(words.data()), words.size_bytes()));
      });
    }
  }
  out.u64(living.size());
  // Ids are written because slots don't survive: load numbers them anew without the gaps that
  // dropped taxa left.
  for (const TaxonSlot slot : living) out.u64(static_cast<std::uint64_t>(taxa_[slot].id));
  // Moves the buffer out of the writer, which is done with, instead of copying the whole
  // checkpoint.
  return std::move(out.bytes());
}

namespace {

// A saved phylogeny nests no deeper than its rows of changes: anything deeper is no such state,
// and parsing it would only cost stack.
constexpr int kSavedDepth = 4;

// The document parser, refusing anything nested deeper than a saved phylogeny is.
class BoundedParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
  using Base::Base;
  // The four levels are the state, its list of taxa, a taxon's row, and that row's list of changes
  // or genome words. A fifth makes this return false, which ends the parse. The parser is a
  // template over its handler type, so these methods are called although they only hide the
  // base's.
  bool start_object(std::size_t elements) {
    return ++depth_ <= kSavedDepth && Base::start_object(elements);
  }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t elements) {
    return ++depth_ <= kSavedDepth && Base::start_array(elements);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

 private:
  int depth_ = 0;
};

}  // namespace

namespace {

// The taxa of a saved phylogeny as they are read, by id: a parent comes before its children.
class SavedTaxa {
 public:
  explicit SavedTaxa(std::vector<Taxon>& taxa) : taxa_(taxa) {}

  TaxonSlot find(std::int64_t id) const {
    // Slot 0 is the smallest there is, so the search lands on the entry with this id if one
    // exists.
    const auto it =
        std::lower_bound(slot_of_id_.begin(), slot_of_id_.end(), std::pair{id, TaxonSlot{0}});
    if (it == slot_of_id_.end() || it->first != id) {
      raise(FailureKind::ValueError, "the saved phylogeny names no taxon " + std::to_string(id));
    }
    return it->second;
  }

  void add(Taxon taxon) {
    // Strictly rising ids rule out duplicates and keep slot_of_id_ sorted, which the binary search
    // in find needs.
    if (!slot_of_id_.empty() && taxon.id <= slot_of_id_.back().first) {
      raise(FailureKind::ValueError, "the saved phylogeny's taxa are not in order of birth");
    }
    // The number of children isn't saved; it is rebuilt here as each child arrives.
    if (taxon.parent != kNoTaxon) ++taxa_[taxon.parent].children;
    // The taxon's slot is the array's size before the push, so this line must come ahead of
    // push_back.
    slot_of_id_.emplace_back(taxon.id, taxa_.size());
    taxa_.push_back(std::move(taxon));
  }

  // With no taxa this is -1, so a next id of 0 passes the check that it lies above every id.
  std::int64_t lastId() const { return slot_of_id_.empty() ? -1 : slot_of_id_.back().first; }

 private:
  std::vector<Taxon>& taxa_;
  std::vector<std::pair<std::int64_t, TaxonSlot>> slot_of_id_;
};

}  // namespace

// The document of earlier versions (CBOR), which their checkpoints hold.
std::vector<TaxonSlot> Phylogeny::loadDocument(std::string_view bytes, std::int64_t bits) {
  nlohmann::json document;
  try {
    BoundedParser parser(document);
    // Malformed input throws and is caught below, so a plain false means that the depth limit
    // stopped the parse.
    if (!nlohmann::json::sax_parse(bytes, &parser, nlohmann::json::input_format_t::cbor)) {
      raise(FailureKind::ValueError, "the saved phylogeny nests deeper than it can");
    }
  } catch (const nlohmann::json::exception& error) {
    raise(FailureKind::ValueError, std::string("not a saved phylogeny: ") + error.what());
  }
  const CheckedJson state(document, "the saved phylogeny");
  if (state["keep_all"].boolean() != keep_all_) {
    raise(FailureKind::ValueError,
          keep_all_ ? "the saved phylogeny was pruned" : "the saved phylogeny keeps every taxon");
  }
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  // One past the largest word: 32 for a width of 5. The shift is made in 64 bits, so a width of 32
  // gives 2^32 and doesn't overflow.
  const std::uint64_t word_limit = std::uint64_t{1} << bits;
  const auto word = [word_limit](const CheckedJson& value) {
    const std::uint64_t w = value.unsignedInteger();
    if (w >= word_limit) value.fail("is not a word of the run's width");
    return static_cast<std::uint32_t>(w);
  };
  taxa_.clear();
  free_.clear();
  SavedTaxa saved(taxa_);
  const std::size_t length = anybitGeometry(bits).length;
  const CheckedJson taxa = state["taxa"];
  for (std::size_t k = 0; k < taxa.size(); ++k) {
    const CheckedJson row = taxa[k];
    Taxon taxon;
    // One below the maximum, because save writes a parent's id plus 1 and the sum must still fit;
    // the destruction time is held to the same limit.
    taxon.id = row[std::size_t{0}].integer(0, kMost - 1);
    const std::int64_t parent = row[1].integer(-1, kMost);
    taxon.parent = parent < 0 ? kNoTaxon : saved.find(parent);
    taxon.origin = row[2].integer(0, kMost - 1);
    taxon.destruction = row[3].integer(-1, kMost - 1);
    taxon.score = row[4].integer();
    taxon.steps = row[5].integer(0, kMost);
    taxon.evaluated = row[6].boolean();
    if (taxon.parent == kNoTaxon) {
      const CheckedJson genome = row[8];
      if (genome.size() != length) genome.fail("is not a genome of the run's length");
      std::vector<std::uint32_t> words;
      for (std::size_t w = 0; w < length; ++w) words.push_back(word(genome[w]));
      taxon.root_genome = Genome(bits, words);
    }
    const CheckedJson changes = row[7];
    // Changes lie flat as index, old word, new word, so 6 numbers are two changes. There can't be
    // more changes than words, as a word is listed at most once.
    if (changes.size() % 3 != 0 || changes.size() / 3 > length) {
      changes.fail("are not changes of the run's genomes");
    }
    for (std::size_t c = 0; c < changes.size(); c += 3) {
      const std::uint64_t index = changes[c].unsignedInteger();
      if (index >= length) changes[c].fail("is not a word of the genome");
      taxon.changes.push_back(
          {static_cast<std::uint32_t>(index), word(changes[c + 1]), word(changes[c + 2])});
    }
    saved.add(std::move(taxon));
  }
  next_id_ = state["next_id"].integer(0, kMost);
  // A next id at or below a loaded one would give two taxa the same id and break the order of
  // birth.
  if (next_id_ <= saved.lastId()) state["next_id"].fail("is not above every taxon's id");
  std::vector<TaxonSlot> living;
  const CheckedJson ids = state["living"];
  for (std::size_t k = 0; k < ids.size(); ++k) living.push_back(saved.find(ids[k].integer()));
  recount();
  return living;
}

std::vector<TaxonSlot> Phylogeny::load(std::string_view bytes, std::int64_t bits) {
  if (!bytes.starts_with(kSavedTag)) return loadDocument(bytes, bits);
  constexpr std::uint64_t kMost = std::numeric_limits<std::int64_t>::max();
  ByteReader in(bytes.substr(kSavedTag.size()), "the saved phylogeny");
  const auto number = [&in](std::uint64_t most, const char* what) {
    const std::uint64_t value = in.u64();
    // The check comes before the cast, so a value beyond the signed range is refused and can't
    // turn negative.
    if (value > most) in.fail(std::string("is corrupt: its ") + what + " is out of range");
    return static_cast<std::int64_t>(value);
  };
  const std::uint64_t word_limit = std::uint64_t{1} << bits;
  const auto word = [&in, word_limit] {
    const std::uint32_t value = in.u32();
    if (value >= word_limit) in.fail("is corrupt: it holds a word too wide for the run");
    return value;
  };
  const std::uint8_t keep_all = in.u8();
  if (keep_all > 1) in.fail("is corrupt: its first flag is neither 0 nor 1");
  if ((keep_all == 1) != keep_all_) {
    raise(FailureKind::ValueError,
          keep_all_ ? "the saved phylogeny was pruned" : "the saved phylogeny keeps every taxon");
  }
  next_id_ = number(kMost, "next id");
  // Each taxon takes its bytes: a count beyond them is a lie, not a reason to reserve.
  const std::size_t count = static_cast<std::size_t>(number(bytes.size() / kTaxonBytes, "count"));
  const std::size_t length = anybitGeometry(bits).length;
  taxa_.clear();
  free_.clear();
  taxa_.reserve(count);
  SavedTaxa saved(taxa_);
  for (std::size_t k = 0; k < count; ++k) {
    Taxon taxon;
    taxon.id = number(kMost - 1, "taxon id");
    // Undoes the shift made by save: 0 becomes -1, a root, and 8 becomes id 7, which must already
    // have been read.
    const std::int64_t parent = number(kMost, "parent") - 1;
    taxon.parent = parent < 0 ? kNoTaxon : saved.find(parent);
    taxon.origin = number(kMost - 1, "origin");
    taxon.destruction = number(kMost, "destruction") - 1;
    // Not range-checked, since any 64 bits are a possible score, negative ones included.
    taxon.score = static_cast<std::int64_t>(in.u64());
    taxon.steps = number(kMost, "steps");
    const std::uint8_t evaluated = in.u8();
    if (evaluated > 1) in.fail("is corrupt: a taxon's flag is neither 0 nor 1");
    taxon.evaluated = evaluated == 1;
    const auto changes = static_cast<std::size_t>(number(length, "count of changes"));
    taxon.changes.reserve(changes);
    for (std::size_t c = 0; c < changes; ++c) {
      const std::uint32_t index = in.u32();
      if (index >= length) in.fail("is corrupt: a change is outside the genome");
      // Read into a variable before the new word, to follow the order in which save wrote the two.
      const std::uint32_t old_word = word();
      taxon.changes.push_back({index, old_word, word()});
    }
    if (taxon.parent == kNoTaxon) {
      if (in.u64() != length) in.fail("is corrupt: a root's genome is not of the run's length");
      Genome genome;
      // Sized before the copy, so that the view below spans exactly `length` words of the run's
      // width and memcpy fills them all.
      genome.resize(bits, length);
      const std::string_view raw = in.raw(length * Genome::bytesPerWord(bits));
      const bool in_range = genome.visit([&raw, word_limit](auto words) {
        std::memcpy(words.data(), raw.data(), words.size_bytes());
        // The words were copied as raw bytes, so their range is checked afterwards: a width of 5
        // stored in 2 bytes could otherwise bring in values of 32 and more.
        return std::all_of(words.begin(), words.end(),
                           [word_limit](auto w) { return w < word_limit; });
      });
      if (!in_range) in.fail("is corrupt: a root's genome holds a word too wide for the run");
      taxon.root_genome = std::move(genome);
    }
    saved.add(std::move(taxon));
  }
  if (next_id_ <= saved.lastId()) in.fail("is corrupt: its next id is not above every taxon's");
  // Bounded by the number of taxa, so the reserve below can't be made to ask for more than the
  // tree could fill.
  const auto living_count = static_cast<std::size_t>(number(count, "count of the living"));
  std::vector<TaxonSlot> living;
  living.reserve(living_count);
  for (std::size_t k = 0; k < living_count; ++k) living.push_back(saved.find(number(kMost, "id")));
  in.expectEnd();
  recount();
  return living;
}

}  // namespace turtles::lab
