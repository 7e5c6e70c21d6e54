#include "instruction_sets/any_bit.hpp"

#include "runtime/failure.hpp"
#include "runtime/random.hpp"

namespace turtles {

AnybitGeometry anybitGeometry(std::int64_t bits) {
  checkedRange(bits, 4, 32);
  const auto operand_bits = static_cast<std::uint32_t>(bits - 3);
  const std::uint64_t length = std::uint64_t{1} << operand_bits;
  return AnybitGeometry{operand_bits, length, static_cast<std::uint32_t>(length - 1),
                        static_cast<std::uint32_t>((std::uint64_t{1} << bits) - 1)};
}

void prepareAnybitTurtle(Turtle& turtle, std::int64_t bits) {
  turtle.forgetResults();
  turtle.instructions.resize(bits, anybitGeometry(bits).length);
}

void genAnybitTurtleInto(Turtle& turtle, std::int64_t bits) {
  prepareAnybitTurtle(turtle, bits);
  // The same draws as rand over 0 … W, with the bound's limit and mask worked out once.
  const BoundedDraw draw(anybitGeometry(bits).word_mask);
  turtle.instructions.visit([&draw]<typename Word>(std::span<Word> words) {
    for (Word& word : words) word = static_cast<Word>(draw(state));
  });
}

std::int64_t executeAnybit(std::uint32_t pc, Turtle& turtle, const Map& /*map*/, const Input& input,
                           std::int64_t bits) {
  const AnybitGeometry geometry = anybitGeometry(bits);
  // Operands index the genome unchecked, which its length of 2^(bits − 3) words makes safe.
  const auto length = static_cast<std::int64_t>(geometry.length);
  checkedRange(static_cast<std::int64_t>(turtle.instructions.size()), length, length);
  checkedIndex(pc, turtle.instructions.size());
  return stepAnybit(pc, turtle, geometry, input.size);
}

}  // namespace turtles
