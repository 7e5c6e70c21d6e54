#include "select.hpp"

#include <cmath>
#include <vector>

#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "turtle.hpp"

namespace turtles {

double survivalProbability(std::int64_t d) {
  constexpr double kSteepness = 0.08;
  constexpr double kScale = 0.98;
  constexpr double kFloor = 0.02;
  const double x = std::exp(static_cast<double>(d) * kSteepness);
  // Far above the mean the exponential overflows and the logistic form would give inf / inf.
  if (std::isinf(x)) return 1.0;
  return (kScale * x) / (x + 1.0) + kFloor;
}

namespace {

// Scores are whole numbers, so the probabilities of the usual distances from the mean come
// from a table filled with the very same expression.
constexpr std::int64_t kTabulated = 2048;

const std::vector<double>& survivalTable() {
  static const std::vector<double> table = [] {
    std::vector<double> values;
    for (std::int64_t k = -kTabulated; k <= kTabulated; ++k)
      values.push_back(survivalProbability(k));
    return values;
  }();
  return table;
}

double tabulatedSurvivalProbability(const std::vector<double>& table, std::int64_t d) {
  if (d < -kTabulated || d > kTabulated) return survivalProbability(d);
  return table[static_cast<std::size_t>(d + kTabulated)];
}

}  // namespace

void select(Population& turtles, const Input& input) {
  Population dropped;
  select(turtles, input, dropped);
}

void select(Population& turtles, const Input& /*input*/, Population& dropped) {
  Selector selector;
  selector.select(turtles, dropped);
}

void Selector::select(Population& turtles, Population& dropped) {
  sortTurtles(turtles, sort_);
  const std::vector<std::int64_t>& scores = sort_.scores;
  std::int64_t sum = 0;
  for (const std::int64_t score : scores) sum = checkedAdd(sum, score);
  const std::int64_t mean = checkedDiv(sum, static_cast<std::int64_t>(turtles.size()));

  // A flag per position stands for "is in the survivor list"; it moves with its turtle.
  std::vector<std::uint8_t>& survives = survives_;
  survives.resize(turtles.size());
  // The draws chain through a local copy of the state, which no store can alias.
  Rand r = state;
  const std::vector<double>& table = survivalTable();
  for (std::size_t k = 0; k < turtles.size(); ++k) {
    const double p = tabulatedSurvivalProbability(table, checkedSub(scores[k], mean));
    survives[k] = p > randFloat(r, 1.0) ? 1 : 0;
  }
  state = r;
  std::size_t j = 0;
  while (j < turtles.size()) {
    if (survives[j] != 0) {
      ++j;
      continue;
    }
    dropped.push_back(std::move(turtles[j]));
    turtles[j] = std::move(turtles.back());
    survives[j] = survives[turtles.size() - 1];
    turtles.pop_back();
    survives.pop_back();
  }
}

}  // namespace turtles
