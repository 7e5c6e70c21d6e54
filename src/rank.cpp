#include "rank.hpp"

#include <algorithm>
#include <utility>

namespace turtles {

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

std::span<const std::int64_t> sortTurtles(Population& turtles, SortBuffers& buffers) {
  buffers.scores.clear();
  if (turtles.empty()) return buffers.scores;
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
  if (best_first) return buffers.scores;
  const std::uint64_t span =
      static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
  // Places count in 32 bits.
  if (span <= turtles.size() + kCountingSpan && turtles.size() <= UINT32_MAX) {
    sortByCounting(turtles, highest, span, buffers);
  } else {
    sortByKeys(turtles, buffers);
  }
  return buffers.scores;
}

}  // namespace turtles
