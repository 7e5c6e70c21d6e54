/*
 * Breeds a child in two passes over one random stream: genTurtleInto fills it with fresh words,
 * then a draw per gene decides whether the parent's word replaces the fresh one. The shorter
 * overloads only supply the instruction set, word width and rate. Merging or swapping the passes
 * would change every later draw of the run.
 */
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
  mutateInto(child, parent, checkInstructionSet(input), input.bits);
}

void mutateInto(Turtle& child, const Turtle& parent, InstructionSet set, std::int64_t bits) {
  mutateInto(child, parent, set, bits, MutationRate{});
}

void mutateInto(Turtle& child, const Turtle& parent, InstructionSet set, std::int64_t bits,
                const MutationRate& rate) {
  // This overwrites the child's genome, so child and parent must be different turtles.
  genTurtleInto(child, set, bits);
  // Every genome of a run has the same length and storage; checked once, not gene by gene.
  checkedRange(static_cast<std::int64_t>(parent.instructions.size()),
               static_cast<std::int64_t>(child.instructions.size()),
               static_cast<std::int64_t>(child.instructions.size()));
  // Rates are compared as stored, so 6/202 lands here only because setMutationRate reduces it to
  // 3/101.
  if (rate == MutationRate{}) {
    child.instructions.visit([&parent]<typename Word>(std::span<Word> genes) {
      const Word* parent_words = parent.instructions.data<Word>();
      Word* child_words = genes.data();
      const std::size_t length = genes.size();
      for (std::size_t i = 0; i < length; ++i) {
        if (randFixed<kGeneDrawMax>(state) >= kKeepFreshBelow) child_words[i] = parent_words[i];
      }
    });
    return;
  }
  // Any other rate draws rand(out_of − 1) per gene, which for a rate of 0 or 1 takes no step.
  const BoundedDraw gene_draw(rate.out_of - 1);
  child.instructions.visit([&parent, &gene_draw, &rate]<typename Word>(std::span<Word> genes) {
    const Word* parent_words = parent.instructions.data<Word>();
    Word* child_words = genes.data();
    const std::size_t length = genes.size();
    for (std::size_t i = 0; i < length; ++i) {
      // With 0/1 the draw is 0 and 0 >= 0 copies every gene; with 1/1, 0 >= 1 fails and every
      // fresh word stays.
      if (gene_draw(state) >= rate.fresh) child_words[i] = parent_words[i];
    }
  });
}

}  // namespace turtles
