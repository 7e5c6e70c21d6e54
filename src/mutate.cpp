#include "mutate.hpp"

#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "turtle.hpp"

namespace turtles {

TurtleRef mutate(const TurtleRef& parent, const Input& input) {
  auto child = std::make_shared<Turtle>();
  mutateInto(*child, *parent, input);
  return child;
}

void mutateInto(Turtle& child, const Turtle& parent, const Input& input) {
  // A gene draw is rand(100); 0, 1 and 2 keep the fresh word.
  constexpr std::uint64_t kGeneDrawMax = 100;
  constexpr std::uint64_t kKeepFreshBelow = 3;
  genTurtleInto(child, input);
  std::vector<std::uint32_t>& genes = child.instructions;
  const std::vector<std::uint32_t>& parent_genes = parent.instructions;
  // Every genome of a run has the same length; checked once, not gene by gene.
  checkedRange(static_cast<std::int64_t>(parent_genes.size()),
               static_cast<std::int64_t>(genes.size()), static_cast<std::int64_t>(genes.size()));
  const std::size_t length = genes.size();
  std::uint32_t* child_words = genes.data();
  const std::uint32_t* parent_words = parent_genes.data();
  for (std::size_t i = 0; i < length; ++i) {
    if (randFixed<kGeneDrawMax>(state) >= kKeepFreshBelow) child_words[i] = parent_words[i];
  }
}

}  // namespace turtles
