// The runner: runs turtles on one map, in scratch space kept from run to run, each step shown
// to an observer that the run takes as a policy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "input_type.hpp"
#include "instruction_set.hpp"
#include "instruction_sets/any_bit.hpp"
#include "map_type.hpp"
#include "runtime/failure.hpp"
#include "runtime/memory.hpp"
#include "turtle.hpp"
#include "turtle_type.hpp"
#include "undo_log.hpp"
#include "walk_storage.hpp"

namespace turtles {

// One step of a run, as its observer sees it right after the step.
struct RunStep {
  std::int64_t step = 0;   // the run's step counter before the step
  std::uint32_t pc = 0;    // the word executed
  std::uint32_t word = 0;  // its value when executed
  std::int64_t x = 0;      // the position after the step
  std::int64_t y = 0;
  bool left_map = false;        // the step left the map, which ends the run
  bool moved = false;           // the step entered a cell of the map, now the path's last entry
  bool found_treasure = false;  // the cell it entered held a treasure not found before
  std::size_t found = 0;        // the treasures found so far, this step's included
  bool wrote = false;           // the step overwrote word `index`, from `old_word` to `new_word`
  std::uint32_t index = 0;
  std::uint32_t old_word = 0;
  std::uint32_t new_word = 0;
};

// What an observer asks of the steps that only repeat the one it saw: stepped through, or
// skipped. A step that moved nothing, wrote nothing and left the program counter where it was
// leaves the run in a fixed point, and a skipped fixed point ends the run at once with the steps
// and walk that stepping through the rest of the lifetime would give.
enum class Repeats { Step, Skip };

// A step observer: `kWatchesSteps`, and `Repeats onStep(const RunStep&)` when it is true. The
// runs of the program watch nothing, and their loop is the bare loop.
struct NoStepObserver {
  static constexpr bool kWatchesSteps = false;
};

// Notes the write of a step on its way to the undo log, for an observer.
template <typename WriteLog>
struct NotedWrite {
  WriteLog& log;
  bool wrote = false;
  std::uint32_t index = 0;
  std::uint32_t old_word = 0;
  void record(std::uint32_t word_index, std::uint32_t old_value) {
    log.record(word_index, old_value);
    wrote = true;
    index = word_index;
    old_word = old_value;
  }
};

// Runs turtles on one map. What all runs share is made once, and a run's scratch space is kept
// from run to run, so that a run allocates nothing but the turtle's new path.
class Runner {
 public:
  // Runs genomes of the resolved instruction set `set`, its walks followed by `memory`, a watch
  // of its own unless another runner of the run shares one.
  Runner(const Map& map, const Input& input, InstructionSet set,
         std::shared_ptr<MemoryWatch> memory = nullptr);

  // One full run of a turtle: from the centre, for at most the lifetime, genome restored after.
  void run(Turtle& turtle);

  // The same run, every step shown to `observer`. The observer sees the run and changes nothing
  // of it: the turtle's results are those of the run without it.
  template <typename Observer>
  void run(Turtle& turtle, Observer& observer) {
    // The run loop is anybit's; another set would get a loop of its own here.
    switch (set_) {
      case InstructionSet::Anybit:
        turtle.instructions.visit([&](auto words) { runOn(turtle, words.data(), observer); });
        return;
    }
  }

  // The watch over the memory that the walks hold, which whoever copies or frees a walk tells.
  MemoryWatch& memory() { return *memory_; }

  // Runs from now on among the treasures of `map`, a map of the same size.
  void moveTreasures(const Map& map);

 private:
  // The run on the turtle's genome, whose words `genome` points to, in their storage type.
  // (Called, not inlined, so that each loop is compiled on its own, as the bare loop it is; and
  // at the start of a cache line, so that where its loop falls does not shift with whatever
  // code the linker puts before it, which moved a run's time by 6% with the same instructions.)
  template <typename Word, typename Observer>
  [[gnu::noinline, gnu::aligned(64)]] void runOn(Turtle& turtle, Word* genome, Observer& observer);
  // A new block of further entries for the walk, its columns and its rows. (Returned, not
  // written through references, so that the run loop's pointers stay in registers.)
  struct Block {
    PathCoordinate* x;
    PathCoordinate* y;
  };
  Block addBlock();
  // Gives the turtle the walk that the scratch holds, its last block filled to `last_fill`.
  // (Called, not inlined, so that it takes none of the run loop's registers.)
  [[gnu::noinline]] void keepWalk(Turtle& turtle, std::size_t last_fill);

  std::int64_t size_;
  std::int64_t lifetime_;
  InstructionSet set_;
  std::int64_t bits_;
  std::vector<Location> treasures_;
  std::int64_t side_;
  std::vector<std::uint8_t> treasure_cells_;
  // The run's scratch space, every entry writable: the path's columns and rows (a step adds at
  // most one entry to the start cell, so lifetime + 1 is the most a run needs) and the log of
  // the words it overwrote (at most one a step). They start at that size, or at kBlockEntries
  // for longer lifetimes; the log grows, when a run fills it, to no more than the genome's length,
  // and a longer walk goes on in blocks of kBlockEntries, which go to its turtle when the run
  // ends.
  std::vector<PathCoordinate> path_x_;
  std::vector<PathCoordinate> path_y_;
  std::vector<PathBlock> more_x_;
  std::vector<PathBlock> more_y_;
  std::vector<std::uint64_t> undo_;
  // The genome as a run found it, for a run that overwrote more words than its log holds; empty
  // until it is taken (a genome is never empty).
  std::vector<std::uint32_t> original_;
  PathPool paths_;
  // Over the walks held: the turtles', the pools' and the blocks', of every runner that shares it.
  std::shared_ptr<MemoryWatch> memory_;
};

// One full run of a turtle on the map, by a runner made for it alone.
void execute(Turtle& turtle, const Map& map, const Input& input);

template <typename Word, typename Observer>
void Runner::runOn(Turtle& turtle, Word* genome, Observer& observer) {
  constexpr bool kWatches = Observer::kWatchesSteps;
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
    if constexpr (!kWatches) {
      // The run loop proper, threaded: every instruction's code ends in its own jump to the next
      // one's, so that the processor predicts each jump from the instruction it follows (one
      // shared jump, as a switch compiles to, is mispredicted on most evolved genomes). Only a
      // Step or a Move enters a cell, and it always does, so the other instructions touch
      // neither the walk nor the position.
      const std::uint32_t shift = geometry.operand_bits;
      const std::uint32_t pc_mask = geometry.pc_mask;
      const std::uint32_t word_mask = geometry.word_mask;
      const auto map_size = static_cast<std::uint64_t>(size);
      std::uint32_t a = 0;
      // The loop counts the steps left, and writes the walk through cursors: fewer values to
      // keep in registers.
      std::int64_t left = lifetime;
      PathCoordinate* walk_x = path_x + length;
      PathCoordinate* walk_y = path_y + length;
      PathCoordinate* walk_end = path_x + capacity;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wgnu-label-as-value"
#endif
      // By opcode, as AnybitOp numbers them.
      static void* const kCode[8] = {&&inc,  &&dec,    &&jump, &&step,
                                     &&move, &&branch, &&nand, &&bitwise_xor};
#define TURTLES_FIRST_INSTRUCTION()         \
  do {                                      \
    const std::uint32_t word_ = genome[pc]; \
    a = word_ & pc_mask;                    \
    goto* kCode[(word_ >> shift) & 7U];     \
  } while (false)
#define TURTLES_NEXT_INSTRUCTION() \
  do {                             \
    if (--left == 0) goto done;    \
    TURTLES_FIRST_INSTRUCTION();   \
  } while (false)
      // Every index below is masked with P or is an operand, so it lies inside the genome.
      // Every word written is masked with W, so it fits the storage.
      TURTLES_FIRST_INSTRUCTION();
    inc : {
      const std::uint32_t target = genome[a];
      undo.record(a, target);
      genome[a] = static_cast<Word>((target + 1) & word_mask);
      pc = (pc + 1) & pc_mask;
      TURTLES_NEXT_INSTRUCTION();
    }
    dec : {
      const std::uint32_t target = genome[a];
      undo.record(a, target);
      genome[a] = static_cast<Word>((target - 1) & word_mask);
      pc = (pc + 1) & pc_mask;
      TURTLES_NEXT_INSTRUCTION();
    }
    jump:
      if (a == pc) goto fixed_point;
      pc = a;
      TURTLES_NEXT_INSTRUCTION();
    branch : {
      const std::uint32_t next = (genome[(pc + 1) & pc_mask] & 1U) != 0 ? (pc + 2) & pc_mask : a;
      if (next == pc) goto fixed_point;
      pc = next;
      TURTLES_NEXT_INSTRUCTION();
    }
    nand : {
      const std::uint32_t target = genome[a];
      const std::uint32_t next = genome[(pc + 1) & pc_mask];
      undo.record(a, target);
      genome[a] = static_cast<Word>(~(target & next) & word_mask);
      pc = (pc + 2) & pc_mask;
      TURTLES_NEXT_INSTRUCTION();
    }
    bitwise_xor : {
      const std::uint32_t target = genome[a];
      const std::uint32_t next = genome[(pc + 1) & pc_mask];
      undo.record(a, target);
      genome[a] = static_cast<Word>((target ^ next) & word_mask);
      pc = (pc + 2) & pc_mask;
      TURTLES_NEXT_INSTRUCTION();
    }
    step:
      // A Step is the Move of distance one: the operand's direction bits alone.
      a &= 3U;
    move : {
      // The position is on the map before the move and n is at most 8, so nothing overflows;
      // a coordinate below zero wraps to far above the size, so one compare a coordinate tests
      // both edges.
      const AnybitOffset offset = kAnybitOffsets[a & 31U];
      x += offset.dx;
      y += offset.dy;
      if ((static_cast<std::uint64_t>(x) >= map_size) |
          (static_cast<std::uint64_t>(y) >= map_size)) {
        goto done;
      }
      pc = (pc + 1) & pc_mask;
      if (walk_x == walk_end) [[unlikely]] {
        // The block is full: the walk goes on in a new one.
        const Block block = addBlock();
        path_x = walk_x = block.x;
        walk_y = block.y;
        walk_end = block.x + kBlockEntries;
      }
      // On the map, and the constructor keeps the size within the coordinates' range.
      *walk_x++ = static_cast<PathCoordinate>(x);
      *walk_y++ = static_cast<PathCoordinate>(y);
      if (cells[static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)] != 0 &&
          collectTreasure(turtle, treasures_, found, x, y)) [[unlikely]] {
        goto done;
      }
      TURTLES_NEXT_INSTRUCTION();
    }
#undef TURTLES_FIRST_INSTRUCTION
#undef TURTLES_NEXT_INSTRUCTION
#pragma GCC diagnostic pop
    fixed_point:
      // A Jump or Branch back to itself moved nothing and wrote nothing, so every later step
      // repeats it: the rest of the lifetime passes as it would step by step, without the steps.
      left = 0;
    done:
      i = lifetime - left;
      length = static_cast<std::size_t>(walk_x - path_x);
    } else {
      // The watched loop: one step at a time, each shown to the observer.
      for (; i < lifetime; ++i) {
        const std::int64_t last_x = x;
        const std::int64_t last_y = y;
        RunStep seen;
        seen.step = i;
        seen.pc = pc;
        seen.word = genome[pc];
        NotedWrite<UndoCursor<Word>> noted{undo};
        const std::int64_t next = anybitStep(pc, genome, geometry, x, y, size, noted);
        seen.x = x;
        seen.y = y;
        seen.found = found;
        if (noted.wrote) {
          seen.wrote = true;
          seen.index = noted.index;
          seen.old_word = noted.old_word;
          seen.new_word = genome[noted.index];
        }
        if (next == -1) {
          seen.left_map = true;
          observer.onStep(seen);
          break;
        }
        pc = static_cast<std::uint32_t>(next);
        if (y == last_y && x == last_x) {
          // With nothing moved, nothing written and the program counter where it was, every later
          // step repeats this one: let go, the rest of the lifetime passes without a step.
          if (observer.onStep(seen) == Repeats::Skip && pc == seen.pc && !seen.wrote) {
            i = lifetime - 1;
          }
          continue;
        }
        if (length == capacity) [[unlikely]] {
          // The block is full: the walk goes on in a new one.
          const Block block = addBlock();
          path_x = block.x;
          path_y = block.y;
          capacity = kBlockEntries;
          length = 0;
        }
        // On the map, and the constructor keeps the size within the coordinates' range.
        path_x[length] = static_cast<PathCoordinate>(x);
        path_y[length] = static_cast<PathCoordinate>(y);
        ++length;
        const bool found_all =
            cells[static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)] != 0 &&
            collectTreasure(turtle, treasures_, found, x, y);
        seen.moved = true;
        seen.found_treasure = found != seen.found;
        seen.found = found;
        observer.onStep(seen);
        if (found_all) break;
      }
    }
    turtle.x = x;
    turtle.y = y;
    undo.restore();
  }
  turtle.steps = i;
  keepWalk(turtle, length);
}

// The unwatched loops are compiled once, in runner.cpp, with the options that keep their
// threading (see CMakeLists.txt).
extern template void Runner::runOn(Turtle&, std::uint16_t*, NoStepObserver&);
extern template void Runner::runOn(Turtle&, std::uint32_t*, NoStepObserver&);

}  // namespace turtles
