/*
 * Checks how a genome stores its words: two bytes each up to a width of 16 bits, four bytes from
 * 17 to 32. The tests build genomes on both sides of that limit and compare what the accessors
 * return with the plain 32-bit words put in. They also cover equality across the two storages, the
 * kinds of failure for bad widths, words, indexes and element types, and the reuse of storage on
 * resizing.
 */
#include "genome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "failure_of.hpp"
#include "runtime/failure.hpp"

namespace turtles {
namespace {

TEST(GenomeTest, WordsUpTo16BitsAreKeptNarrowAndReadBackWhole) {
  struct Case {
    std::int64_t bits;
    std::vector<std::uint32_t> words;
    bool narrow;
  };
  // The widths 16 and 17 sit on either side of the limit, and each row holds its width's largest
  // word, such as 0x1FFFF at 17 bits.
  const Case kCases[] = {
      {4, {0, 15, 7}, true},
      {16, {0xFFFF, 0x8000, 1, 0}, true},
      {17, {0x1FFFF, 0x10000, 0xFFFF}, false},
      {32, {0xFFFFFFFFU, 0x80000000U}, false},
  };
  for (const Case& c : kCases) {
    const Genome genome(c.bits, c.words);
    EXPECT_EQ(genome.narrow(), c.narrow) << c.bits;
    EXPECT_EQ(Genome::bytesPerWord(c.bits), c.narrow ? 2U : 4U) << c.bits;
    ASSERT_EQ(genome.size(), c.words.size()) << c.bits;
    EXPECT_EQ(genome.words(), c.words) << c.bits;
    for (std::size_t k = 0; k < c.words.size(); ++k) {
      EXPECT_EQ(genome[k], c.words[k]) << c.bits;
      EXPECT_EQ(genome.at(k), c.words[k]) << c.bits;
    }
  }
}

TEST(GenomeTest, EqualityComparesTheWordsWhateverTheirStorage) {
  const std::vector<std::uint32_t> words{3, 0xFFFF, 0};
  EXPECT_EQ(Genome(16, words), Genome(17, words));
  EXPECT_EQ(Genome(8, {}), Genome());
  EXPECT_NE(Genome(16, words), Genome(16, {3, 0xFFFF, 1}));
  EXPECT_NE(Genome(16, words), Genome(17, {3, 0xFFFF, 1}));
  EXPECT_NE(Genome(16, words), Genome(16, {3, 0xFFFF}));
  // A longer genome differs even if its extra word is 0, so length counts as well as content.
  EXPECT_NE(Genome(17, words), Genome(16, {3, 0xFFFF, 0, 0}));
}

TEST(GenomeTest, WordsOutsideTheWidthAndReadsOutsideTheGenomeAreRefused) {
  struct Case {
    const char* name;
    // Wrapping the expression delays it until failsWith runs it, where the failure can be caught.
    std::function<void()> action;
    FailureKind kind;
  };
  const Case kCases[] = {
      {"a 5-bit word at 4 bits", [] { Genome(4, {16}); }, FailureKind::RangeDefect},
      {"a 17-bit word at 16 bits",
       [] {
         Genome(16, {0, 0x10000});
       },
       FailureKind::RangeDefect},
      {"width 0", [] { Genome(0, {}); }, FailureKind::RangeDefect},
      {"width 33", [] { Genome(33, {}); }, FailureKind::RangeDefect},
      {"word 2 of two",
       [] {
         Genome(8, {1, 2}).at(2);
       },
       FailureKind::IndexDefect},
      {"16-bit words read as 32-bit", [] { Genome(16, {1}).data<std::uint32_t>(); },
       FailureKind::Defect},
      {"32-bit words read as 16-bit", [] { Genome(17, {1}).data<std::uint16_t>(); },
       FailureKind::Defect},
  };
  for (const Case& c : kCases) {
    EXPECT_TRUE(testing::failsWith(c.action, c.kind)) << c.name;
  }
}

TEST(GenomeTest, ResizingKeepsTheStorageOfTheSameWidthAndChangesItForAnother) {
  Genome genome(12, std::vector<std::uint32_t>(64, 5));
  const std::uint16_t* storage = genome.data<std::uint16_t>();
  genome.resize(12, 16);
  genome.resize(9, 64);
  EXPECT_EQ(genome.data<std::uint16_t>(), storage) << "a recycled genome keeps its storage";
  EXPECT_EQ(genome.size(), 64U);
  genome.resize(20, 8);
  EXPECT_FALSE(genome.narrow());
  EXPECT_EQ(genome.size(), 8U);
  // 0x12345 needs 17 bits, so words still stored in 16 would read back as 0x2345.
  std::fill_n(genome.data<std::uint32_t>(), 8, 0x12345U);
  EXPECT_EQ(genome.words(), std::vector<std::uint32_t>(8, 0x12345));
  genome.resize(16, 3);
  EXPECT_TRUE(genome.narrow());
  EXPECT_EQ(genome.size(), 3U);
}

}  // namespace
}  // namespace turtles
