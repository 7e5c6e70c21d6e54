#include "select.hpp"

#include <cmath>
#include <span>
#include <vector>

#include "runtime/failure.hpp"
#include "runtime/random.hpp"

namespace turtles {

double survivalProbability(std::int64_t d) {
  return survivalProbability(d, SelectionCurve{});
}

double survivalProbability(std::int64_t d, const SelectionCurve& curve) {
  const double x = std::exp(static_cast<double>(d) * curve.steepness);
  // Far above the mean the exponential overflows and the logistic form would give inf / inf.
  if (std::isinf(x)) return 1.0;
  return (curve.scale * x) / (x + 1.0) + curve.floor;
}

namespace {

// Scores are whole numbers, so the probabilities of the usual distances from the mean come
// from a table filled with the very same expression.
constexpr std::int64_t kTabulated = 2048;

std::vector<double> fillTable(const SelectionCurve& curve) {
  std::vector<double> values;
  values.reserve(2 * kTabulated + 1);
  for (std::int64_t k = -kTabulated; k <= kTabulated; ++k) {
    values.push_back(survivalProbability(k, curve));
  }
  return values;
}

// The rules' own curve is filled once, for every selector that has it.
std::vector<double> survivalTable(const SelectionCurve& curve) {
  static const std::vector<double> rules = fillTable(SelectionCurve{});
  return curve == SelectionCurve{} ? rules : fillTable(curve);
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

Selector::Selector(const SelectionCurve& curve) : curve_(curve), table_(survivalTable(curve)) {}

void Selector::setCurve(const SelectionCurve& curve) {
  curve_ = curve;
  table_ = survivalTable(curve);
}

double Selector::probability(std::int64_t d) const {
  if (d < -kTabulated || d > kTabulated) return survivalProbability(d, curve_);
  return table_[static_cast<std::size_t>(d + kTabulated)];
}

void Selector::select(Population& turtles, Population& dropped) {
  const std::span<const std::int64_t> scores = sortTurtles(turtles, sort_);
  std::int64_t sum = 0;
  for (const std::int64_t score : scores) sum = checkedAdd(sum, score);
  const std::int64_t mean = checkedDiv(sum, static_cast<std::int64_t>(turtles.size()));

  // A flag per position: whether that turtle survives.
  std::vector<std::uint8_t>& survives = survives_;
  const std::size_t n = turtles.size();
  survives.resize(n);
  // The draws chain through a local copy of the state, which no store can alias.
  Rand r = state;
  for (std::size_t k = 0; k < n; ++k) {
    const double p = probability(checkedSub(scores[k], mean));
    survives[k] = p > randFloat(r, 1.0) ? 1 : 0;
  }
  state = r;
  removeDropped(turtles, dropped);
}

// Turtles are removed front to back, each dropped one replaced by the last turtle, which is looked
// at next. So the survivors below the number of survivors stay where they are, and the places of
// the dropped ones there, in ascending order, take the survivors above it, in descending order.
// The lists of those places are made without a branch per turtle, whose outcome is a coin toss.
void Selector::removeDropped(Population& turtles, Population& dropped) {
  const std::size_t n = turtles.size();
  std::size_t kept = 0;
  for (const std::uint8_t flag : survives_) kept += flag;
  std::vector<std::size_t>& places = places_;
  places.resize(2 * n);
  std::size_t* holes = places.data();  // dropped places below `kept`, ascending
  std::size_t* movers = holes + n;     // survivors' places from `kept` up, descending
  std::size_t* gone = holes + n;       // then: dropped places from `kept` up
  std::size_t count = 0;
  for (std::size_t k = 0; k < kept; ++k) {
    holes[count] = k;
    count += 1U - survives_[k];
  }
  std::size_t moving = 0;
  for (std::size_t k = n; k-- > kept;) {
    movers[moving] = k;
    moving += survives_[k];
  }
  for (std::size_t i = 0; i < count; ++i) {
    dropped.push_back(std::move(turtles[holes[i]]));
    turtles[holes[i]] = std::move(turtles[movers[i]]);
  }
  std::size_t leaving = 0;
  for (std::size_t k = kept; k < n; ++k) {
    gone[leaving] = k;
    leaving += 1U - survives_[k];
  }
  for (std::size_t i = 0; i < leaving; ++i) dropped.push_back(std::move(turtles[gone[i]]));
  turtles.resize(kept);
}

}  // namespace turtles
