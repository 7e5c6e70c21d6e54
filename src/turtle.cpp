#include "turtle.hpp"

#include <algorithm>
#include <utility>

#include "instruction_sets/any_bit.hpp"
#include "runtime/failure.hpp"

namespace turtles {

namespace {

constexpr std::string_view kAnybit = "anybit";

[[noreturn]] void raiseUnknownInstructionSet() {
  raise(FailureKind::Defect, "Unknown instruction set.");
}

}  // namespace

TurtleRef genTurtle(const Input& input) {
  if (input.instruction_set != kAnybit) raiseUnknownInstructionSet();
  return genAnybitTurtle(input, input.bits);
}

void genTurtleInto(Turtle& turtle, const Input& input) {
  if (input.instruction_set != kAnybit) raiseUnknownInstructionSet();
  genAnybitTurtleInto(turtle, input.bits);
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
  for (const TurtleRef& turtle : turtles) {
    const std::int64_t score = turtle->score;
    buffers.scores.push_back(score);
    lowest = std::min(lowest, score);
    highest = std::max(highest, score);
  }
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

Runner::Runner(const Map& map, const Input& input)
    : size_(input.size),
      lifetime_(input.lifetime),
      known_instruction_set_(input.instruction_set == kAnybit),
      bits_(input.bits),
      treasures_(getTreasures(map)),
      side_(static_cast<std::int64_t>(map.size())),
      treasure_cells_(treasureCells(map)) {}

namespace {

// Stores a run's path in the turtle. Storage left from an earlier walk is reused while it is at
// most an eighth larger than needed (or a few entries), so that recycled turtles do not hoard
// memory; otherwise the path gets storage of its own size.
void keepPath(std::vector<std::int64_t>& kept, const std::vector<std::int64_t>& path) {
  constexpr std::size_t kFewEntries = 16;
  if (kept.capacity() > path.size() + path.size() / 8 + kFewEntries) {
    std::vector<std::int64_t>(path.begin(), path.end()).swap(kept);
    return;
  }
  kept.assign(path.begin(), path.end());
}

}  // namespace

void Runner::run(Turtle& turtle) {
  path_x_.clear();
  path_y_.clear();
  RunContext context{turtle, treasures_, treasure_cells_, side_, path_x_, path_y_};
  turtle.y = size_ / 2;
  turtle.x = size_ / 2;
  turtle.score = 0;
  turtle.found_treasures.assign(treasures_.size(), 0);
  markLocation(context);

  std::int64_t i = 0;
  if (lifetime_ > 0) {
    if (!known_instruction_set_) raiseUnknownInstructionSet();
    const AnybitGeometry geometry = anybitGeometry(bits_);
    checkedRange(static_cast<std::int64_t>(turtle.instructions.size()),
                 static_cast<std::int64_t>(geometry.length),
                 static_cast<std::int64_t>(geometry.length));
    std::uint32_t* genome = turtle.instructions.data();
    // The position lives in registers during the run; the path cannot alias it there.
    std::int64_t x = turtle.x;
    std::int64_t y = turtle.y;
    std::uint32_t pc = 0;
    undo_.entries.clear();
    for (; i < lifetime_; ++i) {
      const std::int64_t last_x = x;
      const std::int64_t last_y = y;
      const std::int64_t next = anybitStep(pc, genome, geometry, x, y, size_, undo_);
      if (next == -1) break;
      pc = static_cast<std::uint32_t>(next);
      if (y != last_y || x != last_x) {
        turtle.x = x;
        turtle.y = y;
        if (markLocation(context)) break;
      }
    }
    turtle.x = x;
    turtle.y = y;
    for (auto entry = undo_.entries.rbegin(); entry != undo_.entries.rend(); ++entry) {
      genome[*entry >> 32] = static_cast<std::uint32_t>(*entry);
    }
  }
  turtle.steps = i;
  keepPath(turtle.path_x, path_x_);
  keepPath(turtle.path_y, path_y_);
}

void execute(Turtle& turtle, const Map& map, const Input& input) {
  Runner runner(map, input);
  runner.run(turtle);
}

}  // namespace turtles
