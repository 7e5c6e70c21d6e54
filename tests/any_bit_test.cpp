/*
 * Checks the anybit instruction set from the layout of a word up to whole genomes: geometry,
 * decoding, the effect of single instructions, random creation and the lookup by name. Single
 * effects go through stepAnybit, which takes genomes as short as a case needs, or through
 * executeAnybit, which insists on the full length for the word width. Tests that draw genomes
 * share the global generator state, so they seed it before each turtle they make. One test holds
 * README.md's table to kAnybitInstructions.
 */
#include "instruction_sets/any_bit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "failure_of.hpp"
#include "mutate.hpp"
#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "turtle.hpp"

namespace turtles {
namespace {

// Three bits of a word are the opcode and the rest the operand, which can address every word of
// the genome. At 8 bits that leaves 5 operand bits, hence 2^5 = 32 words, a pc mask of 31 and a
// word mask of 255.
TEST(AnybitTest, GeometryFollowsTheWordWidth) {
  struct Case {
    std::int64_t bits;
    AnybitGeometry expected;
  };
  const Case kCases[] = {
      {4, {1, 2, 1, 15}},
      {8, {5, 32, 31, 255}},
      {32, {29, 536870912, 536870911, 4294967295U}},
  };
  for (const Case& c : kCases) {
    const AnybitGeometry g = anybitGeometry(c.bits);
    EXPECT_EQ(g.operand_bits, c.expected.operand_bits) << c.bits;
    EXPECT_EQ(g.length, c.expected.length) << c.bits;
    EXPECT_EQ(g.pc_mask, c.expected.pc_mask) << c.bits;
    EXPECT_EQ(g.word_mask, c.expected.word_mask) << c.bits;
  }
}

TEST(AnybitTest, WordsDecodeIntoOpcodeAndOperand) {
  struct Case {
    std::int64_t bits;
    std::uint32_t word;
    AnybitOp op;
    std::uint32_t operand;
  };
  // The opcode is the word shifted down by the operand bits. At 8 bits, 98 is 011 00010: opcode 3,
  // Step, with operand 2. At 4 bits a single operand bit is left, so 6 and 7 are both Step, with
  // operands 0 and 1.
  const Case kCases[] = {
      {8, 159, AnybitOp::Move, 31},
      {8, 98, AnybitOp::Step, 2},
      {8, 71, AnybitOp::Jump, 7},
      {8, 170, AnybitOp::Branch, 10},
      {8, 224, AnybitOp::Xor, 0},
      {4, 6, AnybitOp::Step, 0},
      {4, 7, AnybitOp::Step, 1},
      {4, 15, AnybitOp::Xor, 1},
      {4, 0, AnybitOp::Inc, 0},
      {32, 0x9FFFFFFFU, AnybitOp::Move, 0x1FFFFFFF},
      {32, 0x40000005U, AnybitOp::Jump, 5},
  };
  for (const Case& c : kCases) {
    const AnybitWord word = decodeAnybit(c.word, anybitGeometry(c.bits));
    EXPECT_EQ(word.op, c.op) << "word " << c.word << " at " << c.bits << " bits";
    EXPECT_EQ(word.operand, c.operand) << "word " << c.word << " at " << c.bits << " bits";
  }
}

// One instruction on a turtle at `start` of a map of side 20.
TEST(AnybitTest, EveryInstructionHasItsEffect) {
  // The instruction at `pc` runs once; `next` is the program counter it must return, and
  // `genome_after` the whole genome afterwards.
  struct Case {
    const char* name;
    std::int64_t bits;
    std::vector<std::uint32_t> genome;
    std::uint32_t pc;
    std::int64_t next;
    std::vector<std::uint32_t> genome_after;
    Location position_after;
  };
  const Location start{10, 10};
  // The operand's low two bits give a direction: 0 is y + 1, 1 is y - 1, 2 is x + 1, 3 is x - 1.
  // Move takes its distance from the next three bits, plus one: 159 has operand 111 11, so it goes
  // 7 + 1 = 8 cells in direction 3, from x = 10 to 2. Branch, Nand and Xor read N from the word
  // after their own, wrapping at the end, so going on past N means pc + 2: from pc 3 of 4 words
  // that is 1.
  const std::vector<Case> kCases = {
      {"Inc wraps W to 0", 8, {1, 255}, 0, 1, {1, 0}, start},
      {"Inc counts up", 8, {1, 7}, 0, 1, {1, 8}, start},
      {"Dec wraps 0 to W", 8, {33, 0}, 0, 1, {33, 255}, start},
      {"Jump", 8, {71, 0}, 0, 7, {71, 0}, start},
      {"Step y + 1", 8, {96}, 0, 1, {96}, {10, 11}},
      {"Step y - 1", 8, {97}, 0, 1, {97}, {10, 9}},
      {"Step x + 1", 8, {98}, 0, 1, {98}, {11, 10}},
      {"Step x - 1", 8, {99}, 0, 1, {99}, {9, 10}},
      {"Move 8 left", 8, {159}, 0, 1, {159}, {2, 10}},
      {"Move 3 right", 8, {128 + 0b01010}, 0, 1, {138}, {13, 10}},
      {"Move at 5 bits goes 1", 5, {16 + 2, 0, 0, 0}, 0, 1, {18, 0, 0, 0}, {11, 10}},
      {"Step at 4 bits moves y", 4, {7, 0}, 0, 1, {7, 0}, {10, 9}},
      {"Branch on odd N", 8, {170, 3}, 0, 2, {170, 3}, start},
      {"Branch on even N", 8, {170, 4}, 0, 10, {170, 4}, start},
      {"Nand", 8, {192 + 2, 0b1100, 0b1010}, 0, 2, {194, 12, 0b11110111}, start},
      {"Nand of its own N", 8, {192 + 1, 0b1100}, 0, 2, {193, 0b11110011}, start},
      {"Xor rewrites itself", 8, {224, 5}, 0, 2, {229, 5}, start},
      {"Xor of its own N is 0", 8, {225, 5}, 0, 2, {225, 0}, start},
      {"pc wraps after the last word", 5, {0, 0, 0, 1}, 3, 0, {0, 1, 0, 1}, start},
      {"Branch at the last word reads word 0, odd",
       5,
       {1, 0, 0, 20 + 2},
       3,
       1,
       {1, 0, 0, 22},
       start},
      {"Branch at the last word reads word 0, even",
       5,
       {2, 0, 0, 20 + 2},
       3,
       2,
       {2, 0, 0, 22},
       start},
      {"Xor at the last word reads word 0", 5, {6, 0, 0, 28 + 1}, 3, 1, {6, 6, 0, 29}, start},
      {"Inc at 32 bits wraps", 32, {1, 0xFFFFFFFFU}, 0, 1, {1, 0}, start},
      {"Dec at 32 bits wraps", 32, {0x20000001U, 0}, 0, 1, {0x20000001U, 0xFFFFFFFFU}, start},
      {"Inc at 16 bits wraps", 16, {1, 0xFFFF}, 0, 1, {1, 0}, start},
      {"Dec at 16 bits wraps", 16, {0x2001, 0}, 0, 1, {0x2001, 0xFFFF}, start},
      {"Inc at 17 bits passes 2^16", 17, {1, 0xFFFF}, 0, 1, {1, 0x10000}, start},
      {"Xor at 17 bits keeps bit 16",
       17,
       {0x1C000 + 2, 0x10000, 1},
       0,
       2,
       {0x1C002, 0x10000, 0x10001},
       start},
      {"Nand at 16 bits", 16, {0xC000 + 2, 0xFF00, 0x0FF0}, 0, 2, {0xC002, 0xFF00, 0xF0FF}, start},
      {"Move at 32 bits", 32, {0x9FFFFFFFU, 0}, 0, 1, {0x9FFFFFFFU, 0}, {2, 10}},
      {"Jump at 32 bits keeps its whole operand",
       32,
       {0x5FFFFFFFU},
       0,
       0x1FFFFFFF,
       {0x5FFFFFFFU},
       start},
  };
  for (const Case& c : kCases) {
    Turtle turtle;
    turtle.instructions = Genome(c.bits, c.genome);
    turtle.x = start.x;
    turtle.y = start.y;
    // The genomes here are shorter than 2^(bits − 3); every index they touch is inside them.
    const std::int64_t next = stepAnybit(c.pc, turtle, anybitGeometry(c.bits), 20);
    EXPECT_EQ(next, c.next) << c.name;
    // Comparing all the words also catches a write to a word that the instruction should leave
    // alone.
    EXPECT_EQ(turtle.instructions.words(), c.genome_after) << c.name;
    EXPECT_EQ((Location{turtle.x, turtle.y}), c.position_after) << c.name;
  }
}

// The four cases leave a map of side 5 past its last column, first column, last row and first row
// in turn. The result is -1 each time, yet x or y holds the coordinate outside, so a caller must
// look at the result before using the position as a cell.
TEST(AnybitTest, AMoveOffTheMapKeepsTheNewPosition) {
  struct Case {
    std::uint32_t word;
    Location start;
    Location after;
  };
  const Case kCases[] = {
      {128 + 0b01010, {2, 2}, {5, 2}},  // Move 3 in direction 2 on a map of side 5
      {99, {0, 2}, {-1, 2}},
      {96, {2, 4}, {2, 5}},
      {97, {2, 0}, {2, -1}},
  };
  for (const Case& c : kCases) {
    Turtle turtle;
    // All 32 words are filled because executeAnybit refuses a genome of any other length at 8
    // bits.
    turtle.instructions = Genome(8, std::vector<std::uint32_t>(32, c.word));
    turtle.x = c.start.x;
    turtle.y = c.start.y;
    Input input;
    input.size = 5;
    EXPECT_EQ(executeAnybit(0, turtle, Map{}, input, 8), -1) << c.word;
    EXPECT_EQ((Location{turtle.x, turtle.y}), c.after) << c.word;
  }
}

// The failure must name the length, 1 against the required 32, and not the index 31: the genome is
// refused as a whole before the instruction can reach for a missing word.
TEST(AnybitTest, AGenomeOfTheWrongLengthIsRefused) {
  Turtle turtle;
  turtle.instructions = Genome(8, {31});  // Inc of word 31, which a one-word genome does not have
  Input input;
  input.size = 5;
  EXPECT_TRUE(testing::failsWith([&] { executeAnybit(0, turtle, Map{}, input, 8); },
                                 FailureKind::RangeDefect, "value out of range: 1 notin 32 .. 32"));
}

TEST(AnybitTest, AnInstructionThatRewritesItselfIsDecodedAnewAtTheNextFetch) {
  // Word 0 is "Inc word 0": once run it reads "Inc word 1", which turns word 1's jump to 0
  // into a jump to 1.
  Turtle turtle;
  // 64 is Jump with operand 0, so each word but the first sends the program back to word 0.
  std::vector<std::uint32_t> words(32, 64 + 0);
  words[0] = 0;
  turtle.instructions = Genome(8, words);
  Input input;
  input.size = 20;
  std::vector<std::int64_t> pcs;
  std::uint32_t pc = 0;
  for (int k = 0; k < 4; ++k) {
    const std::int64_t next = executeAnybit(pc, turtle, Map{}, input, 8);
    pcs.push_back(next);
    // The cast relies on no instruction here moving the turtle: a result of -1 would become a huge
    // index.
    pc = static_cast<std::uint32_t>(next);
  }
  // The four steps are: word 0 becomes 1; word 1 jumps to 0; word 0, now "Inc word 1", makes word
  // 1 65; word 1 jumps to itself. Reusing the first decoding of word 0 would leave word 1 at 64
  // and end the list with 0 instead of 1.
  EXPECT_EQ(pcs, (std::vector<std::int64_t>{1, 0, 1, 1}));
  EXPECT_EQ(turtle.instructions[0], 1U);
  EXPECT_EQ(turtle.instructions[1], 65U);
}

TEST(AnybitTest, NewTurtlesDrawEveryWordFromTheFullRange) {
  Input input;
  input.instruction_set = "anybit";
  // Up to 16 bits the words are kept in 16 bits; above, in 32.
  for (std::int64_t bits : {4, 8, 12, 16, 17, 19}) {
    input.bits = bits;
    randomize(3);
    const TurtleRef turtle = genTurtle(input);
    // A second generator with the same seed, separate from the global state, replays the draws
    // that genTurtle made.
    Rand replay = initRand(3);
    const AnybitGeometry g = anybitGeometry(bits);
    // An assertion that ends the test, since a genome of another length would put the replay out
    // of step.
    ASSERT_EQ(turtle->instructions.size(), g.length);
    EXPECT_EQ(turtle->instructions.narrow(), bits <= 16) << bits;
    for (std::uint32_t word : turtle->instructions.words()) {
      EXPECT_EQ(word, rand(replay, g.word_mask)) << bits;
    }
    // Equal states show that genTurtle drew once for each word and nothing more; an extra draw
    // would change all random results after it.
    EXPECT_EQ(state, replay);
    EXPECT_EQ(turtle->score, 0);
    EXPECT_EQ(turtle->steps, 0);
    EXPECT_TRUE(turtle->path_x.empty());
    EXPECT_TRUE(turtle->found_treasures.empty());
  }
}

// The README's table of instructions, its rows as they stand: the row after the header and the
// rule, up to the first line that is not a row.
std::vector<std::string> readmeInstructionRows() {
  // If the file does not open or the header is not found, each read fails and the result is empty,
  // which the comparison with the instruction set then reports.
  std::ifstream readme(std::string(TURTLES_SOURCE_DIR) + "/README.md");
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(readme, line) &&
         line != "| opcode | instruction | effect | next instruction |") {
  }
  std::getline(readme, line);  // the rule under the header
  while (std::getline(readme, line) && line.starts_with("| ")) rows.push_back(line);
  return rows;
}

TEST(AnybitTest, TheReadmesInstructionTableIsTheInstructionSet) {
  std::vector<std::string> expected;
  // The position in kAnybitInstructions is printed as the opcode, so the README's rows must stand
  // in the array's order.
  for (std::size_t k = 0; k < kAnybitInstructions.size(); ++k) {
    const AnybitInstruction& instruction = kAnybitInstructions[k];
    // Rows are compared as whole strings, so a changed space, bar or backtick in the README fails
    // the test as a changed word does.
    expected.push_back("| " + std::to_string(k) + " | `" + std::string(instruction.mnemonic) + " " +
                       std::string(anybitOperandNotation(instruction.operand)) + "` | " +
                       std::string(instruction.effect) + " | " + std::string(instruction.next) +
                       " |");
  }
  EXPECT_EQ(readmeInstructionRows(), expected);
}

TEST(AnybitTest, OnlyTheExactNameIsKnown) {
  Input input;
  // A valid width, so that the name is the only thing wrong with the configuration.
  input.bits = 4;
  for (const char* name : {"Anybit", "anybit ", "", "any_bit"}) {
    input.instruction_set = name;
    const Turtle parent;
    Turtle child;
    // Each entry point that takes the set from an Input must check the name itself. The turtles
    // for mutateInto are left as constructed, so the name has to be refused before the parent's
    // genome is needed.
    const std::pair<const char*, std::function<void()>> kUsers[] = {
        {"checkInstructionSet", [&] { checkInstructionSet(input); }},
        {"genTurtle", [&] { genTurtle(input); }},
        {"mutateInto", [&] { mutateInto(child, parent, input); }},
    };
    for (const auto& [user, action] : kUsers) {
      EXPECT_TRUE(testing::failsWith(action, FailureKind::Defect, "Unknown instruction set."))
          << user << " of \"" << name << "\"";
    }
  }
  input.instruction_set = "anybit";
  EXPECT_EQ(checkInstructionSet(input), InstructionSet::Anybit);
}

TEST(AnybitTest, AResolvedSetMakesTheTurtleThatItsNameMakes) {
  // The widths reach both ways of storing a genome: 4 and 8 bits in narrow words, 17 in wide ones.
  for (const std::int64_t bits : {4, 8, 17}) {
    Input input;
    input.instruction_set = "anybit";
    input.bits = bits;
    randomize(11);
    const TurtleRef by_name = genTurtle(input);
    // Copied now, because the next randomize overwrites the global state.
    const Rand after_by_name = state;
    randomize(11);
    const TurtleRef by_value = genTurtle(checkInstructionSet(input), bits);
    EXPECT_EQ(by_value->instructions, by_name->instructions) << bits;
    // Both ways must also use up the same number of draws, or a run would go on differently
    // depending on which one made its turtles.
    EXPECT_EQ(state, after_by_name) << bits;
  }
}

}  // namespace
}  // namespace turtles
