#include "turtle.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "instruction_sets/any_bit.hpp"
#include "runtime/failure.hpp"
#include "runtime/memory.hpp"

namespace turtles {

namespace {

constexpr std::string_view kAnybit = "anybit";

[[noreturn]] void raiseUnknownInstructionSet() {
  raise(FailureKind::Defect, "Unknown instruction set.");
}

}  // namespace

InstructionSet checkInstructionSet(const Input& input) {
  if (input.instruction_set != kAnybit) raiseUnknownInstructionSet();
  return InstructionSet::Anybit;
}

TurtleRef genTurtle(const Input& input) {
  checkInstructionSet(input);
  return genAnybitTurtle(input, input.bits);
}

TurtleRef genTurtle(InstructionSet set, std::int64_t bits) {
  auto turtle = std::make_shared<Turtle>();
  genTurtleInto(*turtle, set, bits);
  return turtle;
}

// Each instruction set supplies its own operations; the switches name every set, so that a new
// one cannot be left out.
void genTurtleInto(Turtle& turtle, InstructionSet set, std::int64_t bits) {
  switch (set) {
    case InstructionSet::Anybit:
      genAnybitTurtleInto(turtle, bits);
      return;
  }
}

void prepareTurtle(Turtle& turtle, InstructionSet set, std::int64_t bits) {
  switch (set) {
    case InstructionSet::Anybit:
      prepareAnybitTurtle(turtle, bits);
      return;
  }
}

int compareTurtles(const Turtle& a, const Turtle& b) {
  if (a.score > b.score) return -1;
  if (a.score < b.score) return 1;
  return 0;
}

namespace {

// Scores spanning no more than this many values beyond the number of turtles are sorted by
// counting; wider spans by comparison.
constexpr std::uint64_t kCountingSpan = 4096;

// The stable best-first order by counting: the turtles of each score go, in their order, to the
// places that the counts of the higher scores leave before them.
void sortByCounting(Population& turtles, std::int64_t highest, std::uint64_t span,
                    SortBuffers& buffers) {
  const std::size_t n = turtles.size();
  buffers.next_place.assign(span + 1, 0);
  buffers.sorted.resize(n);
  buffers.scratch_scores.resize(n);
  // Raw pointers, so that no store to the counts makes the compiler reload the arrays.
  std::uint32_t* const next_place = buffers.next_place.data();
  const std::int64_t* const scores = buffers.scores.data();
  std::int64_t* const sorted_scores = buffers.scratch_scores.data();
  TurtleRef* const from = turtles.data();
  TurtleRef* const to = buffers.sorted.data();
  auto rank = [highest](std::int64_t score) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(highest) -
                                    static_cast<std::uint64_t>(score));
  };
  for (std::size_t k = 0; k < n; ++k) ++next_place[rank(scores[k])];
  std::uint32_t place = 0;
  for (std::size_t r = 0; r <= span; ++r) place += std::exchange(next_place[r], place);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t at = next_place[rank(scores[k])]++;
    // The places of the sorted list are empty, so a swap moves the reference there.
    to[at].swap(from[k]);
    sorted_scores[at] = scores[k];
  }
  turtles.swap(buffers.sorted);
  buffers.scores.swap(buffers.scratch_scores);
}

// The stable best-first order by comparing (score, position) keys, whose order is total, so
// that no pointer is followed at a comparison.
void sortByKeys(Population& turtles, SortBuffers& buffers) {
  std::vector<SortBuffers::Key>& keys = buffers.keys;
  keys.resize(turtles.size());
  for (std::size_t k = 0; k < turtles.size(); ++k) keys[k] = {buffers.scores[k], k};
  std::sort(keys.begin(), keys.end(), [](const SortBuffers::Key& a, const SortBuffers::Key& b) {
    return a.score != b.score ? a.score > b.score : a.position < b.position;
  });
  Population& sorted = buffers.sorted;
  sorted.clear();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    sorted.push_back(std::move(turtles[keys[k].position]));
    buffers.scores[k] = keys[k].score;
  }
  turtles.swap(sorted);
}

}  // namespace

void sortTurtles(Population& turtles) {
  SortBuffers buffers;
  sortTurtles(turtles, buffers);
}

void sortTurtles(Population& turtles, SortBuffers& buffers) {
  buffers.scores.clear();
  if (turtles.empty()) return;
  std::int64_t lowest = turtles.front()->score;
  std::int64_t highest = lowest;
  bool best_first = true;
  for (const TurtleRef& turtle : turtles) {
    const std::int64_t score = turtle->score;
    buffers.scores.push_back(score);
    best_first = best_first && score <= lowest;
    lowest = std::min(lowest, score);
    highest = std::max(highest, score);
  }
  // A population sorted already, as selection finds it after the report, keeps its order; the
  // scores are in that order too.
  if (best_first) return;
  const std::uint64_t span =
      static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
  // Places count in 32 bits.
  if (span <= turtles.size() + kCountingSpan && turtles.size() <= UINT32_MAX) {
    sortByCounting(turtles, highest, span, buffers);
  } else {
    sortByKeys(turtles, buffers);
  }
}

std::int64_t executeInstruction(std::uint32_t pc, Turtle& turtle, const Map& map,
                                const Input& input) {
  if (input.instruction_set != kAnybit) raiseUnknownInstructionSet();
  return executeAnybit(pc, turtle, map, input, input.bits);
}

std::vector<std::uint8_t> treasureCells(const Map& map) {
  std::vector<std::uint8_t> cells;
  cells.reserve(map.size() * map.size());
  for (const auto& row : map) {
    // The map is square: every row is as long as the map has rows.
    checkedRange(static_cast<std::int64_t>(row.size()), static_cast<std::int64_t>(map.size()),
                 static_cast<std::int64_t>(map.size()));
    for (Tile tile : row) cells.push_back(tile == Tile::Treasure ? 1 : 0);
  }
  return cells;
}

namespace {

// Scratch space starts at what a run of the lifetime can need, but at no more than a block.
std::size_t startEntries(std::int64_t lifetime) {
  constexpr auto kMost = static_cast<std::int64_t>(kBlockEntries);
  return static_cast<std::size_t>(std::clamp<std::int64_t>(lifetime, 0, kMost - 1) + 1);
}

// Puts back, last first, the words that the log entries from `first` to `end` overwrote.
template <typename Word>
void undoEntries(Word* words, const std::uint64_t* first, const std::uint64_t* end) {
  while (end != first) {
    --end;
    words[*end >> 32] = static_cast<Word>(static_cast<std::uint32_t>(*end));
  }
}

// Where a log goes on after it was full: its next entry and its end.
struct LogRoom {
  std::uint64_t* next;
  std::uint64_t* end;
};

// Room in a full log: the log doubles while it holds fewer entries than the genome has words.
// Past that, the genome as the run found it goes to `original`, once (an empty `original` says
// that it is not there yet: a genome is never empty), and the log starts over.
template <typename Word>
[[gnu::noinline]] LogRoom makeRoom(std::vector<std::uint64_t>& log,
                                   std::vector<std::uint32_t>& original, const Word* genome,
                                   std::size_t genome_length, const std::uint64_t* next) {
  const auto used = static_cast<std::size_t>(next - log.data());
  if (used < genome_length) {
    log.resize(std::min(log.size() * 2, genome_length));
    return {log.data() + used, log.data() + log.size()};
  }
  if (original.empty()) {
    original.assign(genome, genome + genome_length);
    undoEntries(original.data(), log.data(), next);
  }
  return {log.data(), log.data() + log.size()};
}

// The undo log of a run, a write position in the runner's scratch array kept in registers: the
// words that the run overwrote, each an index in the high half and the old word in the low half,
// so that the genome can be put back when the run ends. The log grows to no more entries than the
// genome has words (or than the scratch starts with, when that is more). A run that writes more
// often than that puts the logged words back into a copy of the genome, once, which gives the
// genome as the run found it; from then on the log is only scratch, emptied whenever it is full,
// and the end of the run copies the genome back.
template <typename Word>
class UndoCursor {
 public:
  UndoCursor(std::vector<std::uint64_t>& storage, std::vector<std::uint32_t>& original,
             Word* genome, std::size_t genome_length)
      : storage_(storage),
        original_(original),
        genome_(genome),
        genome_length_(genome_length),
        next_(storage.data()),
        end_(storage.data() + storage.size()) {
    original_.clear();
  }

  void record(std::uint32_t index, std::uint32_t old_word) {
    // The room is returned, not written through a reference, so that the cursor's pointers stay
    // in registers.
    if (next_ == end_) [[unlikely]] {
      const LogRoom room = makeRoom(storage_, original_, genome_, genome_length_, next_);
      next_ = room.next;
      end_ = room.end;
    }
    *next_++ = std::uint64_t{index} << 32 | old_word;
  }

  // Puts back every overwritten word. Each logged index was an operand of the genome's geometry
  // when it was recorded, so it lies inside the genome, and each old word was read from the
  // genome, so it fits its storage.
  void restore() const {
    if (!original_.empty()) {
      for (std::size_t k = 0; k < genome_length_; ++k) genome_[k] = static_cast<Word>(original_[k]);
      return;
    }
    undoEntries(genome_, storage_.data(), next_);
  }

 private:
  std::vector<std::uint64_t>& storage_;
  std::vector<std::uint32_t>& original_;
  Word* genome_;
  std::size_t genome_length_;
  std::uint64_t* next_;
  std::uint64_t* end_;
};

}  // namespace

bool PathPool::fits(std::size_t capacity, std::size_t length) {
  return capacity >= length && capacity <= length + length / 8 + kFewEntries;
}

void PathPool::keep(std::vector<PathCoordinate>& kept, const PathCoordinate* path,
                    std::size_t length) {
  if (!fits(kept.capacity(), length)) exchange(kept, length);
  kept.assign(path, path + length);
}

void PathPool::exchange(std::vector<PathCoordinate>& kept, std::size_t length) {
  const std::size_t count = buffers_.size();
  std::size_t found = count;
  for (std::size_t k = 0; k < count; ++k) {
    if (fits(capacities_[k], length)) {
      found = k;
      break;
    }
  }
  if (found < count) {
    kept.swap(buffers_[found]);
    buffers_[found].clear();
    capacities_[found] = buffers_[found].capacity();
    if (capacities_[found] == 0) {
      buffers_[found].swap(buffers_.back());
      capacities_[found] = capacities_.back();
      buffers_.pop_back();
      capacities_.pop_back();
    }
    return;
  }
  std::vector<PathCoordinate> fresh;
  fresh.reserve(length);
  kept.swap(fresh);
  if (fresh.capacity() == 0) return;
  // The old storage waits for a walk of its size; when the pool is full it takes the place of
  // the entry after the last one replaced.
  fresh.clear();
  if (count < most_buffers_) {
    buffers_.push_back(std::move(fresh));
    capacities_.push_back(buffers_.back().capacity());
    return;
  }
  next_victim_ = (next_victim_ + 1) % count;
  buffers_[next_victim_].swap(fresh);
  capacities_[next_victim_] = buffers_[next_victim_].capacity();
}

Runner::Runner(const Map& map, const Input& input)
    : size_(checkedRange(input.size, 0, std::numeric_limits<PathCoordinate>::max())),
      lifetime_(input.lifetime),
      known_instruction_set_(input.instruction_set == kAnybit),
      bits_(input.bits),
      treasures_(getTreasures(map)),
      side_(static_cast<std::int64_t>(map.size())),
      treasure_cells_(treasureCells(map)),
      path_x_(startEntries(input.lifetime)),
      path_y_(startEntries(input.lifetime)),
      undo_(startEntries(input.lifetime)),
      paths_(static_cast<std::size_t>(std::max<std::int64_t>(input.population, 0))) {}

template <typename Word>
void Runner::runOn(Turtle& turtle, Word* genome) {
  // Members the loop reads go to locals: the run's byte stores could otherwise alias them.
  const std::int64_t size = size_;
  const std::int64_t lifetime = lifetime_;
  const std::int64_t start = size / 2;
  turtle.y = start;
  turtle.x = start;
  turtle.score = 0;
  turtle.found_treasures.assign(treasures_.size(), 0);
  std::size_t found = 0;

  // The path is written through raw pointers; the arrays always hold at least one entry.
  PathCoordinate* path_x = path_x_.data();
  PathCoordinate* path_y = path_y_.data();
  std::size_t capacity = path_x_.size();
  const std::size_t start_cell = checkedIndex(start * side_ + start, treasure_cells_.size());
  path_x[0] = static_cast<PathCoordinate>(start);
  path_y[0] = static_cast<PathCoordinate>(start);
  std::size_t length = 1;
  if (treasure_cells_[start_cell] != 0) collectTreasure(turtle, treasures_, found, start, start);

  std::int64_t i = 0;
  if (lifetime > 0) {
    if (!known_instruction_set_) raiseUnknownInstructionSet();
    const AnybitGeometry geometry = anybitGeometry(bits_);
    checkedRange(static_cast<std::int64_t>(turtle.instructions.size()),
                 static_cast<std::int64_t>(geometry.length),
                 static_cast<std::int64_t>(geometry.length));
    // Cells are looked up unchecked below: a step that stays on the map leaves both coordinates
    // in 0 … size − 1, and size ≤ side makes y · side + x an index of the side × side table.
    checkedRange(size, 0, side_);
    const std::uint8_t* cells = treasure_cells_.data();
    const auto side = static_cast<std::size_t>(side_);
    std::int64_t x = start;
    std::int64_t y = start;
    std::uint32_t pc = 0;
    UndoCursor<Word> undo(undo_, original_, genome, geometry.length);
    for (; i < lifetime; ++i) {
      const std::int64_t last_x = x;
      const std::int64_t last_y = y;
      const std::int64_t next = anybitStep(pc, genome, geometry, x, y, size, undo);
      if (next == -1) break;
      pc = static_cast<std::uint32_t>(next);
      if (y == last_y && x == last_x) continue;
      if (length == capacity) [[unlikely]] {
        // The block is full: the walk goes on in a new one.
        const Runner::Block block = addBlock();
        path_x = block.x;
        path_y = block.y;
        capacity = kBlockEntries;
        length = 0;
      }
      // On the map, and the constructor keeps the size within the coordinates' range.
      path_x[length] = static_cast<PathCoordinate>(x);
      path_y[length] = static_cast<PathCoordinate>(y);
      ++length;
      if (cells[static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)] != 0 &&
          collectTreasure(turtle, treasures_, found, x, y)) {
        break;
      }
    }
    turtle.x = x;
    turtle.y = y;
    undo.restore();
  }
  turtle.steps = i;
  keepWalk(turtle, length);
}

namespace {

constexpr std::size_t kBlockBytes = kBlockEntries * sizeof(PathCoordinate);

}  // namespace

PathBlock::PathBlock() {
  void* pages =
      ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) exitOutOfMemory();
  entries_ = static_cast<PathCoordinate*>(pages);
}

PathBlock::~PathBlock() {
  if (entries_ != nullptr) ::munmap(entries_, kBlockBytes);
}

PathBlock::PathBlock(PathBlock&& other) noexcept
    : entries_(std::exchange(other.entries_, nullptr)) {}

PathBlock& PathBlock::operator=(PathBlock&& other) noexcept {
  std::swap(entries_, other.entries_);
  return *this;
}

void Runner::takeWalkMemory(std::size_t bytes) {
  walk_bytes_ += bytes;
  if (walk_bytes_ < kWalkBytesPerLook) return;
  walk_bytes_ = 0;
  if (availableMemoryBytes() < 2 * kWalkBytesPerLook) exitOutOfMemory();
}

Runner::Block Runner::addBlock() {
  takeWalkMemory(2 * kBlockBytes);
  more_x_.emplace_back();
  more_y_.emplace_back();
  return {more_x_.back().data(), more_y_.back().data()};
}

namespace {

// The walk that `first` and `more` hold, every block full but the last, which holds `last_fill`
// entries, gathered into `kept` in exactly the space it needs. Each block goes as soon as it is
// copied, and the new storage's pages are touched only as they are filled, so that the walk
// takes little more than its own size even while it is moved.
void gather(std::vector<PathCoordinate>& kept, const std::vector<PathCoordinate>& first,
            std::vector<PathBlock>& more, std::size_t last_fill) {
  std::vector<PathCoordinate>().swap(kept);
  const std::size_t length = first.size() + (more.size() - 1) * kBlockEntries + last_fill;
  std::vector<PathCoordinate> walk;
  walk.reserve(length);
  walk.insert(walk.end(), first.begin(), first.end());
  for (std::size_t k = 0; k < more.size(); ++k) {
    const std::size_t fill = k + 1 == more.size() ? last_fill : kBlockEntries;
    const PathCoordinate* block = more[k].data();
    walk.insert(walk.end(), block, block + fill);
    PathBlock gone = std::move(more[k]);
  }
  more.clear();
  kept.swap(walk);
}

}  // namespace

void Runner::keepWalk(Turtle& turtle, std::size_t last_fill) {
  if (more_x_.empty()) {
    takeWalkMemory(2 * last_fill * sizeof(PathCoordinate));
    paths_.keep(turtle.path_x, path_x_.data(), last_fill);
    paths_.keep(turtle.path_y, path_y_.data(), last_fill);
    return;
  }
  gather(turtle.path_x, path_x_, more_x_, last_fill);
  gather(turtle.path_y, path_y_, more_y_, last_fill);
}

void Runner::run(Turtle& turtle) {
  turtle.instructions.visit([&](auto words) { runOn(turtle, words.data()); });
}

void execute(Turtle& turtle, const Map& map, const Input& input) {
  Runner runner(map, input);
  runner.run(turtle);
}

}  // namespace turtles
