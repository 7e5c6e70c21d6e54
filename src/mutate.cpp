#include "mutate.hpp"

#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "turtle.hpp"

namespace turtles {

TurtleRef mutate(const TurtleRef& parent, const Input& input) {
  // A gene draw is rand(100); 0, 1 and 2 keep the fresh word.
  constexpr std::uint64_t kGeneDrawMax = 100;
  constexpr std::uint64_t kKeepFreshBelow = 3;
  TurtleRef child = genTurtle(input);
  std::vector<std::uint32_t>& genes = child->instructions;
  const std::vector<std::uint32_t>& parent_genes = parent->instructions;
  for (std::size_t i = 0; i < genes.size(); ++i) {
    if (randFixed<kGeneDrawMax>(state) >= kKeepFreshBelow) {
      genes[i] = parent_genes[checkedIndex(static_cast<std::int64_t>(i), parent_genes.size())];
    }
  }
  return child;
}

}  // namespace turtles
