// Which generations the recorders record.
#include "recorders.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace turtles::lab {
namespace {

constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

TEST(CadenceTest, TheNextRecordedGenerationIsTheFirstItIncludes) {
  struct Case {
    Cadence cadence;
    std::int64_t from;
    std::optional<std::int64_t> next;
  };
  const Case kCases[] = {
      {{1, 0, 0, kNoEnd}, 7, 7},
      {{4, -1, 0, kNoEnd}, 0, 0},
      {{4, -1, 0, kNoEnd}, 3, 4},
      {{4, -1, 0, kNoEnd}, 5, 8},
      // The run's last generation is recorded whatever the cadence, and nothing after the window.
      {{4, 29, 0, 29}, 29, 29},
      {{4, 29, 0, 29}, 25, 28},
      {{10, 29, 0, 29}, 21, 29},
      {{4, 29, 0, 29}, 30, std::nullopt},
      // A window that opens later.
      {{5, -1, 12, 40}, 0, 15},
      {{1, 12, 12, 12}, 3, 12},
      {{1, 12, 12, 12}, 13, std::nullopt},
      {{1, -1, 0, -1}, 0, std::nullopt},
  };
  for (const Case& c : kCases) {
    const std::optional<std::int64_t> next = c.cadence.nextFrom(c.from);
    EXPECT_EQ(next, c.next) << "every " << c.cadence.every << " last " << c.cadence.last << " from "
                            << c.from;
    if (next) {
      EXPECT_TRUE(c.cadence.includes(*next));
      for (std::int64_t g = c.from; g < *next; ++g) EXPECT_FALSE(c.cadence.includes(g)) << g;
    }
  }
}

}  // namespace
}  // namespace turtles::lab
