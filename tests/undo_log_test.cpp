// The undo log on its own: whatever a run wrote, and however often, restore() gives the genome
// back as the run found it, and the log never holds more entries than it is allowed to.
#include "undo_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace turtles {
namespace {

template <typename Word>
void expectRestored(std::size_t scratch, std::size_t length, std::size_t writes) {
  SCOPED_TRACE(::testing::Message() << sizeof(Word) * 8 << "-bit words, scratch " << scratch
                                    << ", genome " << length << ", writes " << writes);
  std::vector<Word> genome(length);
  std::iota(genome.begin(), genome.end(), Word{1});
  const std::vector<Word> found = genome;
  std::vector<std::uint64_t> storage(scratch);
  // Left over from an earlier run, which the cursor must not take for this one's genome.
  std::vector<std::uint32_t> original(length, 0xDEAD);
  {
    UndoCursor<Word> undo(storage, original, genome.data(), length);
    for (std::size_t k = 0; k < writes; ++k) {
      // Words written again and again, and each time to a new value, so that only the first
      // logged value of a word is the one to put back.
      const std::size_t index = (k * 7) % length;
      undo.record(static_cast<std::uint32_t>(index), genome[index]);
      genome[index] = static_cast<Word>(genome[index] + 1000 + k);
    }
    undo.restore();
  }
  EXPECT_EQ(genome, found);
  EXPECT_LE(storage.size(), std::max(scratch, length));
}

TEST(UndoLogTest, EveryRunGetsItsGenomeBackAndTheLogStaysBounded) {
  struct Case {
    std::size_t scratch, length, writes;
  };
  const Case kCases[] = {
      {4, 10, 0},      // nothing written
      {4, 10, 3},      // within the scratch
      {4, 10, 4},      // the scratch exactly full
      {4, 10, 9},      // the log doubles, up to the genome's length
      {4, 10, 10},     // full at the genome's length
      {4, 10, 11},     // past it: the genome as found is copied, once
      {4, 10, 500},    // and the log starts over many times
      {1, 1, 7},       // a genome of one word
      {64, 10, 200},   // a scratch longer than the genome
      {2, 300, 5000},  // many doublings first
  };
  for (const Case& c : kCases) {
    expectRestored<std::uint16_t>(c.scratch, c.length, c.writes);
    expectRestored<std::uint32_t>(c.scratch, c.length, c.writes);
  }
}

// One log serves run after run: a run that had to copy its genome leaves the copy behind, and
// the next run, of another genome, must put back its own words and not that copy.
TEST(UndoLogTest, ARunAfterOneThatCopiedItsGenomeRestoresItsOwn) {
  std::vector<std::uint64_t> storage(2);
  std::vector<std::uint32_t> original;
  std::vector<std::uint32_t> first{1, 2, 3};
  {
    UndoCursor<std::uint32_t> undo(storage, original, first.data(), first.size());
    for (std::uint32_t k = 0; k < 20; ++k) {
      undo.record(k % 3, first[k % 3]);
      first[k % 3] = 100 + k;
    }
    undo.restore();
  }
  ASSERT_FALSE(original.empty());
  std::vector<std::uint32_t> second{7, 8, 9};
  UndoCursor<std::uint32_t> undo(storage, original, second.data(), second.size());
  undo.record(1, second[1]);
  second[1] = 50;
  undo.restore();
  EXPECT_EQ(second, (std::vector<std::uint32_t>{7, 8, 9}));
}

}  // namespace
}  // namespace turtles
