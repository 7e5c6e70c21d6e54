// The table of work counts against the struct it names: every recorded field once, in field
// order, and the draws' sum over the counts of draws.
#include "work_counts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>

namespace turtles {
namespace {

TEST(WorkCountsTest, TheTableNamesEveryFieldOnceInFieldOrder) {
  WorkCounts work;
  for (std::size_t k = 0; k < kWorkCounts.size(); ++k) work.*kWorkCounts[k].count = k + 1;
  // Read back as the struct lays its fields out: an entry that named another entry's field would
  // leave a zero, and one out of order a number out of place. The last field, which no record
  // holds, is no entry's.
  std::uint64_t fields[kWorkCounts.size() + 1];
  static_assert(sizeof fields == sizeof work);
  std::memcpy(fields, &work, sizeof work);
  std::set<std::string_view> names;
  for (std::size_t k = 0; k < kWorkCounts.size(); ++k) {
    EXPECT_EQ(fields[k], k + 1) << kWorkCounts[k].name;
    EXPECT_TRUE(names.insert(kWorkCounts[k].name).second) << kWorkCounts[k].name << " twice";
  }
  EXPECT_EQ(fields[kWorkCounts.size()], 0U);
  EXPECT_EQ(work.first_draw_fallbacks, 0U);
}

TEST(WorkCountsTest, TheDrawsAreTheSumOfTheCountsOfDraws) {
  WorkCounts work;
  work.selection_draws = 1;
  work.parent_draws = 20;
  work.genome_draws = 300;
  work.gene_draws = 4000;
  work.runs = 50000;
  work.instructions = 600000;
  work.clones = 7000000;
  work.same_walks = 80000000;
  work.first_draw_fallbacks = 900000000;
  EXPECT_EQ(drawsOf(work), 4321U);
}

TEST(WorkCountsTest, EvaluationsAddTheirCountsAndNothingElse) {
  WorkCounts work;
  work.clones = 5;
  EvaluationCounts counts;
  counts.runs = 3;
  counts.instructions = 70;
  counts.same_walks = 2;
  EvaluationCounts more = counts;
  more += counts;
  work.add(more);
  EXPECT_EQ(work.runs, 6U);
  EXPECT_EQ(work.instructions, 140U);
  EXPECT_EQ(work.same_walks, 4U);
  EXPECT_EQ(work.clones, 5U);
  EXPECT_EQ(drawsOf(work), 0U);
}

}  // namespace
}  // namespace turtles
