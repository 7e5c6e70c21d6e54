/*
 * Checks mutation against a replay of its random draws and against mutation into a used turtle.
 * Both tests save the global random state before mutating: one repeats the draws by hand from that
 * copy, the other rewinds to it so that mutate and mutateInto see the same stream. Comparing the
 * states afterwards shows that a child consumed exactly the expected number of steps.
 */
#include "mutate.hpp"

#include <gtest/gtest.h>

#include "instruction_sets/any_bit.hpp"
#include "runtime/random.hpp"
#include "turtle.hpp"

namespace turtles {
namespace {

Input mutationInput(std::int64_t bits) {
  Input input;
  input.instruction_set = "anybit";
  input.bits = bits;
  return input;
}

TEST(MutateTest, AChildDrawsItsGenomeThenOneKeepDrawPerGene) {
  for (std::int64_t bits : {4, 8, 12, 16, 17}) {
    const Input input = mutationInput(bits);
    randomize(21);
    const TurtleRef parent = genTurtle(input);
    parent->score = 42;
    parent->path_x = {1, 2};
    // A copy by value, because a second reference would share any change that mutate made to the
    // parent.
    const Turtle parent_before = *parent;

    const Rand start = state;
    const TurtleRef child = mutate(parent, input);

    const AnybitGeometry g = anybitGeometry(bits);
    Rand replay = start;
    std::vector<std::uint32_t> fresh(g.length);
    // The whole genome is drawn before the first keep draw; merging this loop with the next would
    // hand the outputs to other genes.
    for (std::uint32_t& word : fresh) word = static_cast<std::uint32_t>(rand(replay, g.word_mask));
    std::size_t kept_fresh = 0;
    for (std::size_t i = 0; i < g.length; ++i) {
      // The bound is inclusive, so the draw has 101 values, of which 0, 1 and 2 keep the fresh
      // word.
      const bool keep_fresh = rand(replay, 100) <= 2;
      kept_fresh += keep_fresh ? 1 : 0;
      EXPECT_EQ(child->instructions[i], keep_fresh ? fresh[i] : parent->instructions[i])
          << "gene " << i << " at " << bits << " bits";
    }
    EXPECT_EQ(state, replay) << bits;
    EXPECT_EQ(parent->instructions, parent_before.instructions);
    EXPECT_EQ(parent->score, 42);
    EXPECT_EQ(parent->path_x, parent_before.path_x);
    EXPECT_EQ(child->score, 0);
    EXPECT_TRUE(child->path_x.empty());
    if (bits == 12) {
      // 3 in 101 genes keep their fresh word: about 15 of 512.
      EXPECT_GT(kept_fresh, 3U);
      EXPECT_LT(kept_fresh, 40U);
    }
  }
}

}  // namespace
}  // namespace turtles

namespace turtles {
namespace {

TEST(MutateTest, AChildMadeInAnOldTurtleEqualsANewChild) {
  struct Case {
    std::int64_t bits;
    std::int64_t old_bits;  // of the old turtle's genome
  };
  // A genome of the same length, of another length, and of other storage (16-bit words up to a
  // width of 16, 32-bit words above) either way.
  for (const Case c : {Case{9, 9}, Case{4, 6}, Case{16, 17}, Case{17, 16}}) {
    const std::int64_t bits = c.bits;
    const Input input = mutationInput(bits);
    randomize(8);
    const TurtleRef parent = genTurtle(input);
    // An old turtle with a run of its own.
    Turtle old = *genTurtle(mutationInput(c.old_bits));
    // Leftovers of a finished run, none of which may show in the child made in this storage.
    old.score = 9;
    old.steps = 4;
    old.path_x = {1, 2, 3};
    old.path_y = {1, 1, 1};
    old.found_treasures = {1};
    old.evaluated = true;

    const Rand start = state;
    const TurtleRef fresh = mutate(parent, input);
    const Rand after = state;
    // Without this rewind mutateInto would draw from where mutate stopped and make a different
    // child.
    state = start;
    mutateInto(old, *parent, input);
    EXPECT_EQ(state, after) << bits;
    EXPECT_EQ(old.instructions.words(), fresh->instructions.words()) << bits;
    EXPECT_EQ(old.instructions.narrow(), bits <= 16) << bits;
    EXPECT_EQ(old.score, 0);
    EXPECT_EQ(old.steps, 0);
    EXPECT_TRUE(old.path_x.empty() && old.path_y.empty() && old.found_treasures.empty());
    EXPECT_FALSE(old.evaluated);
  }
}

}  // namespace
}  // namespace turtles
