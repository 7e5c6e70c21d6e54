// The guess of what a mistyped name stands for.
#include "options/nearest_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turtles::testing {
namespace {

using lab::closestName;

TEST(NearestNameTest, AMistypedNameIsTakenForTheClosestOrForOneItBegins) {
  const std::vector<std::string> options{"--generations", "--seed", "--config",  "--stats",
                                         "--every",       "--best", "--best-at", "--reports",
                                         "--plain",       "--help", "-h"};
  struct Case {
    const char* typed;
    std::optional<std::string> closest;
  };
  const Case kCases[] = {
      {"--generation", "--generations"},  // a letter left out
      {"--genrations", "--generations"},
      {"--generatoin", "--generations"},  // two neighbours swapped, a letter left out
      {"-generations", "--generations"},  // one dash
      {"--sede", "--seed"},               // two neighbours swapped
      {"--seeds", "--seed"},
      {"--bst", "--best"},
      {"--stat", "--stats"},
      {"--gen", "--generations"},  // a beginning
      {"--best-a", "--best-at"},   // closer than --best, which it also begins
      {"--sets", std::nullopt},    // two edits from --seed and --stats: too short for two
      {"--quiet", std::nullopt},
      {"--", std::nullopt},
      {"-x", std::nullopt},  // one letter is too little to guess from
  };
  for (const Case& c : kCases) EXPECT_EQ(closestName(c.typed, options), c.closest) << c.typed;
  EXPECT_EQ(closestName("rn", {"run", "trace", "disasm"}), "run");
  EXPECT_EQ(closestName("tr", {"run", "trace", "disasm"}), "trace");
  EXPECT_EQ(closestName("dis", {"run", "trace", "disasm"}), "disasm");
}

}  // namespace
}  // namespace turtles::testing
