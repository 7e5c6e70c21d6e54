#include "score.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/failure.hpp"

namespace turtles {

namespace {

constexpr double kReward = 100.0;
constexpr double kFalloff = -0.2;

// Cells beyond this many get no visit table; their walks are measured cell by cell.
constexpr std::int64_t kMaxSeenCells = std::int64_t{1} << 22;

double rewardAt(double distance) { return kReward * std::exp(kFalloff * distance); }

// Treasures are measured eight at a time; the lists are padded with far-away treasures.
constexpr std::size_t kLanes = 8;
constexpr std::int32_t kFarAway = 1 << 28;
using Lanes = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));

// nearest[j] = min(nearest[j], |x − tx[j]| + |y − ty[j]|) for every treasure j, over all cells.
[[gnu::target_clones("avx2", "default")]] void nearestDistances(
    const std::int32_t* cell_x, const std::int32_t* cell_y, std::size_t cells,
    const std::int32_t* treasure_x, const std::int32_t* treasure_y, std::int32_t* nearest,
    std::size_t padded_treasures) {
  for (std::size_t j = 0; j < padded_treasures; j += kLanes) {
    Lanes tx, ty, best;
    std::memcpy(&tx, treasure_x + j, sizeof tx);
    std::memcpy(&ty, treasure_y + j, sizeof ty);
    std::memcpy(&best, nearest + j, sizeof best);
    for (std::size_t c = 0; c < cells; ++c) {
      const Lanes dx = tx - cell_x[c];
      const Lanes dy = ty - cell_y[c];
      const Lanes d = ((dx ^ (dx >> 31)) - (dx >> 31)) + ((dy ^ (dy >> 31)) - (dy >> 31));
      best = d < best ? d : best;
    }
    std::memcpy(nearest + j, &best, sizeof best);
  }
}

}  // namespace

Scorer::Scorer(const Map& map) : side_(static_cast<std::int64_t>(map.size()) - 1) {
  side_ = std::max<std::int64_t>(side_, 0);
  for (const Location& treasure : getTreasures(map)) {
    treasure_x_.push_back(static_cast<std::int32_t>(treasure.x));
    treasure_y_.push_back(static_cast<std::int32_t>(treasure.y));
  }
  // Distances are whole numbers, so the table holds the very values the formula gives.
  const std::int64_t farthest = std::max<std::int64_t>(2 * side_, 0);
  reward_.resize(static_cast<std::size_t>(farthest) + 1);
  for (std::int64_t d = 0; d <= farthest; ++d) {
    reward_[static_cast<std::size_t>(d)] = rewardAt(static_cast<double>(d));
  }
  if (side_ * side_ <= kMaxSeenCells) seen_.assign(static_cast<std::size_t>(side_ * side_), 0);
  treasures_ = treasure_x_.size();
  const std::size_t padded = (treasures_ + kLanes - 1) / kLanes * kLanes;
  treasure_x_.resize(padded, kFarAway);
  treasure_y_.resize(padded, kFarAway);
  nearest_.resize(padded);
}

std::int64_t Scorer::scoreOf(const Turtle& turtle) {
  const std::size_t walk_length = std::min(turtle.path_x.size(), turtle.path_y.size());
  if (cell_x_.size() < walk_length) {
    cell_x_.resize(walk_length);
    cell_y_.resize(walk_length);
  }
  if (!seen_.empty() && ++walk_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    walk_ = 1;
  }
  // Raw pointers, so that the compiler keeps them in registers across the stores.
  const std::int64_t* path_x = turtle.path_x.data();
  const std::int64_t* path_y = turtle.path_y.data();
  std::int32_t* cell_x = cell_x_.data();
  std::int32_t* cell_y = cell_y_.data();
  std::uint32_t* seen = seen_.empty() ? nullptr : seen_.data();
  const std::uint32_t walk = walk_;
  const auto side = static_cast<std::uint64_t>(side_);
  std::size_t cells = 0;
  for (std::size_t i = 0; i < walk_length; ++i) {
    const std::int64_t x = path_x[i];
    const std::int64_t y = path_y[i];
    // A run records only cells of the playing area.
    if (static_cast<std::uint64_t>(x) >= side || static_cast<std::uint64_t>(y) >= side) {
      checkedRange(x, 0, side_ - 1);
      checkedRange(y, 0, side_ - 1);
    }
    // Every cell is written; only a first visit moves the end past it. No branch to mispredict.
    cell_x[cells] = static_cast<std::int32_t>(x);
    cell_y[cells] = static_cast<std::int32_t>(y);
    if (seen != nullptr) {
      std::uint32_t& visit = seen[static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)];
      cells += visit != walk ? 1 : 0;
      visit = walk;
    } else {
      ++cells;
    }
  }

  double sum = 0.0;
  if (cells == 0) {
    // No cell was visited, so every distance keeps its "unset" mark −1.
    for (std::size_t j = 0; j < treasures_; ++j) sum += rewardAt(-1.0);
  } else {
    std::fill(nearest_.begin(), nearest_.end(), std::numeric_limits<std::int32_t>::max());
    nearestDistances(cell_x, cell_y, cells, treasure_x_.data(),
                     treasure_y_.data(), nearest_.data(), nearest_.size());
    for (std::size_t j = 0; j < treasures_; ++j) {
      sum += reward_[static_cast<std::size_t>(nearest_[j])];
    }
  }
  return checkedSub(static_cast<std::int64_t>(sum), turtle.steps / 5);
}

void score(Turtle& turtle, const Map& map, const Input& /*input*/) {
  Scorer scorer(map);
  turtle.score = scorer.scoreOf(turtle);
}

}  // namespace turtles
