// Selection: every turtle survives or dies by its own draw, with odds rising with its score.
#pragma once

#include <cstdint>
#include <vector>

#include "input_type.hpp"
#include "parameters.hpp"
#include "rank.hpp"
#include "turtle_type.hpp"

namespace turtles {

// The chance that a turtle d points above the population's mean survives, by the rules' curve
// or by `curve`.
double survivalProbability(std::int64_t d);
double survivalProbability(std::int64_t d, const SelectionCurve& curve);

// Sorts the population best first, draws one float per turtle and removes the dropped ones.
void select(Population& turtles, const Input& input);

// The same, handing the dropped turtles to `dropped` instead of releasing them.
void select(Population& turtles, const Input& input, Population& dropped);

// The same selection in space kept from one generation to the next.
class Selector {
 public:
  explicit Selector(const SelectionCurve& curve = {});

  void select(Population& turtles, Population& dropped);

  const SelectionCurve& curve() const { return curve_; }
  // Selects by `curve` from now on; its table is filled here, once.
  void setCurve(const SelectionCurve& curve);

 private:
  // survivalProbability(d, curve_); the distances that scores usually have come from a table,
  // filled with the very same expression.
  double probability(std::int64_t d) const;
  // Removes the turtles whose flag in survives_ is 0, moving the last survivors into their places.
  void removeDropped(Population& turtles, Population& dropped);

  SelectionCurve curve_;
  std::vector<double> table_;
  SortBuffers sort_;
  std::vector<std::uint8_t> survives_;
  std::vector<std::size_t> places_;
};

}  // namespace turtles
