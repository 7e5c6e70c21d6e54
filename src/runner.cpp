#include "runner.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "instruction_sets/any_bit.hpp"
#include "runtime/failure.hpp"
#include "turtle.hpp"

namespace turtles {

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

Runner::Runner(const Map& map, const Input& input, InstructionSet set)
    : size_(checkedRange(input.size, 0, std::numeric_limits<PathCoordinate>::max())),
      lifetime_(input.lifetime),
      set_(set),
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

Runner::Block Runner::addBlock() {
  memory_.take(2 * kBlockBytes);
  more_x_.emplace_back();
  more_y_.emplace_back();
  return {more_x_.back().data(), more_y_.back().data()};
}

void Runner::keepWalk(Turtle& turtle, std::size_t last_fill) {
  if (more_x_.empty()) {
    memory_.take(2 * last_fill * sizeof(PathCoordinate));
    paths_.keep(turtle.path_x, path_x_.data(), last_fill);
    paths_.keep(turtle.path_y, path_y_.data(), last_fill);
    return;
  }
  gatherWalk(turtle.path_x, path_x_, more_x_, last_fill);
  gatherWalk(turtle.path_y, path_y_, more_y_, last_fill);
}

void Runner::run(Turtle& turtle) {
  // The run loop is anybit's; another set would get a loop of its own here.
  switch (set_) {
    case InstructionSet::Anybit:
      turtle.instructions.visit([&](auto words) { runOn(turtle, words.data()); });
      return;
  }
}

}  // namespace turtles
