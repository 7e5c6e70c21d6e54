// The records of a run: numbers that read back exactly, the best turtle's JSON line, the
// progress bar's text.
#include "outputs/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "running/progress.hpp"

namespace turtles::lab {
namespace {

// The text goes back through strtod and is compared with ==, so the loss of a single bit fails.
// The list holds the extremes of the type and the neighbour of 1.0, which reads back as 1.0 if too
// few digits are written.
TEST(RecordsTest, NumbersReadBackToTheSameDouble) {
  for (const double value :
       {0.0, 1.0, 0.1, 1.0 / 3.0, 319.48, 66.21328869645428, 1e-300,
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
        123456789.123456789, -2.5, std::nextafter(1.0, 2.0)}) {
    const std::string text = exactNumber(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    EXPECT_EQ(text.find(' '), std::string::npos);
  }
  EXPECT_EQ(exactNumber(319.48), "319.48");  // the shortest such text, not 17 digits
}

TEST(RecordsTest, TheBestTurtleLineHasItsWordsAtTheirWidth) {
  Turtle turtle;
  turtle.score = -3;
  turtle.steps = 2;
  turtle.path_x = {4, 5, 5};
  turtle.path_y = {4, 4, 3};
  // One cache serves all the cases, and only the genome and its width change between them, so a
  // stale genome would show up in the next case's line.
  BestTurtleCache cache;
  struct Case {
    std::int64_t bits;
    std::vector<std::uint32_t> words;
    std::string genome;
  };
  // Each word takes bits / 4 hex digits, rounded up and padded with zeros: 9 bits need 3, so 0x00a
  // is "00a", and 13 bits need 4, so 0x0001 is "0001".
  for (const Case& c : std::vector<Case>{
           {4, {0x0, 0xf}, R"(["0","f"])"},
           {9, {0x1ff, 0x00a}, R"(["1ff","00a"])"},
           {12, {0x0ab, 0xfff}, R"(["0ab","fff"])"},
           {13, {0x1abc, 0x0001}, R"(["1abc","0001"])"},
           {32, {0xdeadbeef, 0x1}, R"(["deadbeef","00000001"])"},
       }) {
    turtle.instructions = Genome(c.bits, c.words);
    Input input{8, 2, 10, 10, "anybit", c.bits};
    const std::string expected =
        R"({"seed":42,"generation":499,"size":8,"treasure_count":2,"lifetime":10,)"
        R"("population":10,"instruction_set":"anybit","bits":)" +
        std::to_string(c.bits) + R"(,"score":-3,"steps":2,"genome":)" + c.genome +
        R"(,"path":[[4,4],[5,4],[5,3]]})" + "\n";
    EXPECT_EQ(bestTurtleLine(42, 499, input, turtle), expected);
    // The cache makes the same line, and a new one when the genome changes.
    EXPECT_EQ(bestTurtleHead(42, 499, input) + cache.rest(input, turtle), expected);
  }
  // The turtle still has the 32-bit genome of the last case, so bits must be 32 here. With the
  // turtle unchanged and the seed, generation and input new, the line fails if the cache hands
  // back anything of the earlier run.
  const Input wide{30, 7, 1000, 5000, "anybit", 32};
  EXPECT_EQ(bestTurtleHead(-7, 500, wide) + cache.rest(wide, turtle),
            R"({"seed":-7,"generation":500,"size":30,"treasure_count":7,"lifetime":1000,)"
            R"("population":5000,"instruction_set":"anybit","bits":32,"score":-3,"steps":2,)"
            R"("genome":["deadbeef","00000001"],"path":[[4,4],[5,4],[5,3]]})"
            "\n");
}

TEST(RecordsTest, TheStatisticsRowFollowsTheHeader) {
  PopulationStatistics stats;
  stats.population = 10;
  stats.mean_score = 2.5;
  stats.mean_steps = 0.1;
  stats.sd_score = 1.0 / 3.0;
  stats.top_score = 9;
  stats.top_steps = 4;
  stats.percentiles = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  stats.notable = {0, 1, 5};
  stats.distinct_scores = 6;
  // The order is not that in which the fields are set above: sd_score comes right after
  // mean_score, and mean_steps after top_steps. The notable list is written as its length, 3,
  // between the percentiles and distinct_scores.
  const std::string row = statisticsRow(12, stats, {7, 3, 0.25});
  EXPECT_EQ(row, "12,10,2.5,0.3333333333333333,9,4,0.1,9,8,7,6,5,4,3,2,1,3,6,7,3,0.25\n");
  const auto commas = [](const std::string& text) {
    return std::count(text.begin(), text.end(), ',');
  };
  // Only the number of columns is compared, so a column added to the row but not to the header
  // fails, while a wrong name or order in the header does not.
  EXPECT_EQ(commas(row), commas(statisticsHeader()));
}

TEST(ProgressTest, TheBarShowsDoneRateAndTimeLeft) {
  // With nothing done there is no rate to divide by, so the time left is dashes.
  EXPECT_EQ(progressText(0, 100, 0.0),
            "[..............................] 0/100 generations, 0.0 gen/s, --:-- left");
  EXPECT_EQ(progressText(50, 100, 10.0),
            "[###############...............] 50/100 generations, 5.0 gen/s, 00:10 left");
  // 1000 of 100000 is 0.3 of the bar's 30 cells, which rounds down to none. At 10 generations a
  // second the other 99000 take 9900 s, and from an hour up the time gains an hours field:
  // 2:45:00.
  EXPECT_EQ(progressText(1000, 100000, 100.0),
            "[..............................] 1000/100000 generations, 10.0 gen/s, 2:45:00 left");
  EXPECT_EQ(progressText(100, 100, 4.0),
            "[##############################] 100/100 generations, 25.0 gen/s, 00:00 left");
}

}  // namespace
}  // namespace turtles::lab
