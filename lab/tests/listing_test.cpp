/*
 * Pins down how instruction words become text and how hexadecimal text becomes words again: one
 * word as a mnemonic or as digits, a list of words as a genome, and a genome as a printed table.
 * The width in bits shapes every result, since the top three bits of a word are the opcode and the
 * rest the operand. The tests share no state and mostly walk tables of cases.
 */
#include "commands/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "failure_of.hpp"

namespace turtles::lab {
namespace {

using turtles::testing::failsWith;

TEST(ListingTest, WordsDecodeToMnemonicAndOperand) {
  struct Case {
    std::int64_t bits;
    std::uint32_t word;
    const char* text;
  };
  // A move takes its direction from operand bits 0 and 1, and its distance is bits 2 to 4 plus
  // one. So 0x9f at 8 bits has opcode 4 and operand 31, which gives direction 3 (left) and
  // distance 7 + 1 = 8. At 6 bits the operand keeps a single distance bit, so 0x27 goes left 1 + 1
  // = 2.
  const Case kCases[] = {
      // The eight opcodes at b = 8: opcode in bits 5 … 7, operand below.
      {8, 0x05, "Inc [5]"},
      {8, 0x3f, "Dec [31]"},
      {8, 0x47, "Jump 7"},
      {8, 0x62, "Step right"},
      {8, 0x88, "Move down 3"},
      {8, 0x9f, "Move left 8"},
      {8, 0xaa, "Branch 10"},
      {8, 0xc5, "Nand [5]"},
      {8, 0xe0, "Xor [0]"},
      // Directions 0 … 3 are down, up, right, left.
      {8, 0x60, "Step down"},
      {8, 0x61, "Step up"},
      {8, 0x63, "Step left"},
      // At b = 4 the operand has one bit: only y moves.
      {4, 6, "Step down"},
      {4, 7, "Step up"},
      {4, 9, "Move up 1"},
      // At b = 5 a Move always goes 1 cell, at b = 6 one or two.
      {5, 0x13, "Move left 1"},
      {6, 0x27, "Move left 2"},
      // Operand bits above bit 4 play no part in a move.
      {12, 0x8ff, "Move left 8"},
      {32, 0x5fffffff, "Jump 536870911"},
      {32, 0xbfffffff, "Branch 536870911"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(describeWord(c.word, anybitGeometry(c.bits)), c.text)
        << "bits " << c.bits << ", word " << c.word;
  }
}

TEST(ListingTest, HexWordsHaveTheDigitsOfTheWordWidth) {
  struct Case {
    std::uint32_t word;
    std::int64_t bits;
    const char* text;
  };
  // The digit count is the width divided by four, rounded up: 5 bits take 2 digits and 13 bits
  // take 4.
  const Case kCases[] = {
      {0x9, 4, "9"},
      {0x9, 5, "09"},
      {0x1f, 8, "1f"},
      {0x0, 12, "000"},
      {0xabc, 12, "abc"},
      {0x1abc, 13, "1abc"},
      {0xffffffff, 32, "ffffffff"},
      {0x1, 32, "00000001"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(hexWord(c.word, c.bits), c.text) << "bits " << c.bits;
    // Appending keeps what stands before the word.
    std::string line = "[";
    appendHexWord(line, c.word, c.bits);
    EXPECT_EQ(line, std::string("[") + c.text) << "bits " << c.bits;
  }
}

TEST(ListingTest, GenomesParseOnlyWithTheirLengthAndWidth) {
  EXPECT_EQ(parseGenome({"0", "F"}, 4), (std::vector<std::uint32_t>{0, 15}));
  // A 0x or 0X prefix and spare leading zeros are accepted. The count is right too, as 5 bits need
  // 2^(5 - 3) = 4 words.
  EXPECT_EQ(parseGenome({"0x1f", "0X1F", "00", "7"}, 5), (std::vector<std::uint32_t>{31, 31, 0, 7}))
      << "words of 5 bits";
  struct Case {
    std::vector<std::string> words;
    std::int64_t bits;
    const char* message;
  };
  // Messages count words from 0. At 4 bits "10" is refused because it is 16, above the largest
  // word, 15.
  const Case kCases[] = {
      {{"0", "1", "2"}, 4, "the genome has 3 words; bits 4 needs 2"},
      {{}, 4, "the genome has 0 words; bits 4 needs 2"},
      {{"0", "10"}, 4, "word 1 of the genome, \"10\", is not a hexadecimal word of 4 bits (0 … f)"},
      {{"g", "0"}, 4, "word 0 of the genome, \"g\", is not a hexadecimal word of 4 bits (0 … f)"},
      {{"0", ""}, 4, "word 1 of the genome, \"\", is not a hexadecimal word of 4 bits (0 … f)"},
      {{"0x", "0"}, 4, "word 0 of the genome, \"0x\", is not a hexadecimal word of 4 bits (0 … f)"},
      {{"-1", "0"}, 4, "word 0 of the genome, \"-1\", is not a hexadecimal word of 4 bits (0 … f)"},
      {{"1 ", "0"}, 4, "word 0 of the genome, \"1 \", is not a hexadecimal word of 4 bits (0 … f)"},
      // A word that is no word is named before a count that is off.
      {{"b4", "3f", "zz"},
       8,
       "word 2 of the genome, \"zz\", is not a hexadecimal word of 8 bits (0 … ff)"},
      {{"0", "1", "2", "100"},
       8,
       "word 3 of the genome, \"100\", is not a hexadecimal word of 8 bits (0 … ff)"},
  };
  for (const Case& c : kCases) {
    EXPECT_TRUE(
        failsWith([&] { parseGenome(c.words, c.bits); }, FailureKind::ValueError, c.message));
  }
}

TEST(ListingTest, ListingShowsIndexWordAndInstruction) {
  // At 8 bits a genome has 32 words, so the last index is 31. The first nine words cover all eight
  // opcodes.
  const std::vector<std::uint32_t> genome = {0x00, 0x4c, 0x9f, 0xe0, 0x62, 0xaa, 0xc5, 0x3f,
                                             0x88, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                             0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
                                             0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0xff};
  const std::string listing = genomeListing(genome, 8);
  const std::string head =
      "index  word  instruction\n"
      "    0    00  Inc [0]\n"
      "    1    4c  Jump 12\n"
      "    2    9f  Move left 8\n"
      "    3    e0  Xor [0]\n"
      "    4    62  Step right\n"
      "    5    aa  Branch 10\n"
      "    6    c5  Nand [5]\n"
      "    7    3f  Dec [31]\n"
      "    8    88  Move down 3\n";
  EXPECT_EQ(listing.substr(0, head.size()), head);
  EXPECT_TRUE(listing.ends_with("   31    ff  Xor [31]\n")) << listing;
  // The header and the 32 rows end in one newline each, so a row lost or doubled between the two
  // parts checked above changes the count.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 33);
}

}  // namespace
}  // namespace turtles::lab
