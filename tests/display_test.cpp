/*
 * Checks what the display code sends to a terminal by capturing its output in memory and comparing
 * it with literal bytes. Single control sequences, colour bands, legends and number formats come
 * first; whole reports build on them. `written` gives a drawing call an Output over a
 * MemoryStream, and `report` adds an input stream that answers the pause. Turtles and maps are
 * filled in by hand, so no simulation runs and each expected count can be worked out on paper. The
 * failure test sets up its own streams because it needs the bytes written before the failure.
 */
#include "display.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "failure_of.hpp"
#include "runtime/failure.hpp"
#include "statistics.hpp"

namespace turtles {
namespace {

using testing::failureOf;

// Escape and an opening bracket, the start of each control sequence expected below. The bracket is
// no hex digit, so it ends the \x1b escape.
const std::string kCsi = "\x1b[";

// A C stream writing into memory.
class MemoryStream {
 public:
  // The stream keeps the addresses of data_ and size_ and updates both on a flush or close. They
  // are declared before stream_, so their own initializers have already run when open_memstream
  // receives them.
  MemoryStream() : stream_(::open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    // Closing comes first because it may still write to the buffer and move it. The buffer then
    // belongs to the caller, who must release it with free.
    std::fclose(stream_);
    std::free(data_);
  }
  // The open stream points at the members of this very object, and a copy would close the stream
  // and free the buffer a second time.
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* stream() const { return stream_; }
  std::string text() const {
    // data_ and size_ describe the written bytes only after a flush, and only until the next
    // write. Passing the size keeps NUL bytes in the result.
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// Everything that `draw` writes through an Output, as bytes.
std::string written(const std::function<void(Output&)>& draw) {
  MemoryStream memory;
  // Declared after `memory`, so it is destroyed first, while its stream is still open.
  Output out(memory.stream());
  draw(out);
  return memory.text();
}

// A C stream reading `text`; fmemopen refuses an empty buffer, so no text reads /dev/null.
std::FILE* readingFrom(const std::string& text) {
  // The stream reads the bytes of `text` in place, so the string must outlive it, and the caller
  // must close it. The const_cast only satisfies the signature of fmemopen: mode "r" never writes
  // to the buffer.
  return text.empty() ? std::fopen("/dev/null", "r")
                      : ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
}

// setCursorPos takes a 0-based column and then a row, while the sequence holds a 1-based row and
// then a column: (123, 4) becomes "5;124f". The cases with unequal arguments would expose a swap,
// which (0, 0) and (1, 1) cannot.
TEST(DisplayTest, ControlSequencesAreExactBytes) {
  struct Case {
    const char* name;
    std::function<void(Output&)> draw;
    std::string bytes;
  };
  // The first case spells out all its bytes in hex, so one expectation does not rely on reading
  // "[44m" correctly.
  const Case kCases[] = {
      {"blue background", [](Output& out) { setBackgroundColor(out, 44); }, "\x1b\x5b\x34\x34\x6d"},
      {"default background", [](Output& out) { setBackgroundColor(out, 49); }, "\x1b[49m"},
      {"white foreground", [](Output& out) { setForegroundColor(out, 37); }, "\x1b[37m"},
      {"erase screen", [](Output& out) { eraseScreen(out); }, "\x1b[2J"},
      {"cursor top left", [](Output& out) { setCursorPos(out, 0, 0); }, "\x1b[1;1f"},
      {"cursor row then column", [](Output& out) { setCursorPos(out, 0, 10); }, "\x1b[11;1f"},
      {"cursor one in", [](Output& out) { setCursorPos(out, 1, 1); }, "\x1b[2;2f"},
      {"cursor wide", [](Output& out) { setCursorPos(out, 123, 4); }, "\x1b[5;124f"},
  };
  for (const Case& c : kCases) EXPECT_EQ(written(c.draw), c.bytes) << c.name;
  EXPECT_EQ(ansiStyleCode(45), "\x1b[45m");
}

// The bands are split at shares 0.05, 0.1, 0.205, 0.335 and 0.505, and a share on a bound belongs
// to the hotter band. The default background is kept for a share of 0. Division rounds correctly,
// so 205 / 1000 gives the same double as the literal 0.205 and the case really lies on the bound.
TEST(DisplayTest, HotnessPicksTheBandOfItsShareOfTheMaximum) {
  struct Case {
    double hotness;
    double max;
    int background;
  };
  const Case kCases[] = {
      {0, 0, kBackgroundDefault},      // no division when nothing was visited
      {0, 10, kBackgroundDefault},     //
      {1, 100, kBackgroundBlue},       // 0.01
      {1, 20, kBackgroundCyan},        // exactly 0.05 leaves blue
      {1, 10, kBackgroundGreen},       // exactly 0.1 leaves cyan
      {2, 10, kBackgroundGreen},       // 0.2 is still below 0.205
      {205, 1000, kBackgroundYellow},  // exactly 0.205
      {1, 3, kBackgroundYellow},       // 0.333... is below 0.335
      {335, 1000, kBackgroundRed},     // exactly 0.335
      {1, 2, kBackgroundRed},          // 0.5 is still below 0.505
      {101, 200, kBackgroundMagenta},  // exactly 0.505
      {10, 10, kBackgroundMagenta},
  };
  for (const Case& c : kCases) {
    // ansiStyleCode supplies the expected bytes here; the control sequence test pins its own
    // format.
    EXPECT_EQ(written([&](Output& out) { setHotnessBackground(out, c.hotness, c.max); }),
              ansiStyleCode(c.background))
        << c.hotness << " of " << c.max;
  }
}

// Each label is the upper end of its band, the maximum times the band's bound, cut to a whole
// number. For 100 the bounds give 5, 10, 20.5, 33.5 and 50.5, shown as 5, 10, 20, 33 and 50, and
// the last row shows the maximum itself.
TEST(DisplayTest, LegendRowsShowSwatchBlackSpaceAndLabel) {
  struct Case {
    double max;
    std::vector<std::string> labels;  // band 0 to band 6
  };
  const Case kCases[] = {
      {7, {"0", "0", "0", "1", "2", "3", "7"}},  // 7 * 0.205 is 1.4349999999999998
      {100, {"0", "5", "10", "20", "33", "50", "100"}}, {3, {"0", "0", "0", "0", "1", "1", "3"}},
      {0, {"0", "0", "0", "0", "0", "0", "0"}},         {1, {"0", "0", "0", "0", "0", "0", "1"}},
  };
  // Background codes in band order: default, blue, cyan, green, yellow, red, magenta.
  const std::string kSwatches[] = {"49", "44", "46", "42", "43", "41", "45"};
  for (const Case& c : kCases) {
    // Column 3, row 5: the rows go down from 0-based row 5, that is screen row 6.
    std::string expected;
    for (int k = 0; k < 7; ++k) {
      // Both positions move from 0-based to 1-based: row 5 + k becomes 6 + k, and column 3 becomes
      // 4. A row is one coloured space, a switch to black, another space and the label.
      expected += kCsi + std::to_string(6 + k) + ";4f" + kCsi + kSwatches[k] + "m " + kCsi +
                  "40m " + c.labels[k];
    }
    EXPECT_EQ(written([&](Output& out) { printHotmapLegend(out, 3, 5, c.max); }), expected)
        << c.max;
  }
}

// The expected texts carry at most 16 significant digits, which is why 0.1 + 0.2 reads 0.3 where
// 17 digits would read 0.30000000000000004. Whole numbers gain ".0" unless they are written with
// an exponent, which begins at 1e16 and below 0.0001. Negative zero keeps its sign, but a NaN
// loses it.
TEST(DisplayTest, NumberTextOfDoubles) {
  struct Case {
    double value;
    std::string text;
  };
  const Case kCases[] = {
      {5, "5.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {2.0 / 3, "0.6666666666666666"},
      {-2.5, "-2.5"},
      {123456789.0, "123456789.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {std::sqrt(2.0), "1.414213562373095"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : kCases) EXPECT_EQ(numberText(c.value), c.text) << c.text;
}

// Unlike numberText, this prints neither a fraction nor ".0", and -7.9 becomes -7 rather than -8.
TEST(DisplayTest, WriteNumberTruncatesTowardZero) {
  struct Case {
    double value;
    std::string text;
  };
  const Case kCases[] = {{0, "0"}, {7, "7"}, {7.9, "7"}, {-7.9, "-7"}, {1e15, "1000000000000000"}};
  for (const Case& c : kCases) {
    EXPECT_EQ(written([&](Output& out) { writeNumber(out, c.value); }), c.text) << c.value;
  }
}

// Score, steps and path are set independently and need not agree. Cells are not checked against a
// map, which lets the failure test place one outside it.
TurtleRef makeTurtle(std::int64_t score, std::int64_t steps, const std::vector<Location>& path) {
  auto turtle = std::make_shared<Turtle>();
  turtle->score = score;
  turtle->steps = steps;
  for (const Location& cell : path) {
    turtle->path_x.push_back(static_cast<PathCoordinate>(cell.x));
    turtle->path_y.push_back(static_cast<PathCoordinate>(cell.y));
  }
  return turtle;
}

// Sets just the two fields these tests vary; the others keep the defaults of Input.
Input configured(std::int64_t size, std::int64_t population) {
  Input input;
  input.size = size;
  input.population = population;
  return input;
}

// Cells are addressed as map[row][column]. The grid has one row and one column more than the
// coordinates 0 to size - 1 that the report draws.
Map emptyMap(std::int64_t size) {
  return Map(size + 1, std::vector<Tile>(size + 1, Tile::Empty));
}

// The whole report on a writer over memory, answering the pause with `answer`.
std::string report(std::int64_t generation, std::int64_t seed, const Input& input, const Map& map,
                   Population& turtles, double seconds, const std::string& answer = "\n") {
  // `answer` stays alive for the whole call, as the stream reads from it until it is closed below.
  std::FILE* stdin_stream = readingFrom(answer);
  LineReader in(stdin_stream);
  std::string bytes = written([&](Output& out) {
    displayGenerationOn(generation, seed, input, map, turtles, seconds, out, in);
  });
  std::fclose(stdin_stream);
  return bytes;
}

// Scores 4, 7, 4 have mean 5 and squared deviations 1, 4, 1. Dividing their sum by all three
// turtles gives 2, hence the deviation 1.414213562373095. Steps 10, 3, 5 average 6.
TEST(DisplayTest, ReportOfASmallPopulationIsExact) {
  // Size 2 with a treasure at column 1, row 0. In entry order: a turtle of score 4 walking three
  // cells, the best one visiting (1, 1) twice, and a second turtle of score 4, which is not
  // notable.
  const Input input = configured(2, 3);
  Map map = emptyMap(2);
  map[0][1] = Tile::Treasure;
  Population turtles{
      makeTurtle(4, 10, {{0, 0}, {1, 0}, {1, 1}}),
      makeTurtle(7, 3, {{1, 1}, {1, 1}}),
      makeTurtle(4, 5, {{0, 1}}),
  };
  // Keeps the entry order, because the report reorders `turtles` in place.
  const Population entry = turtles;

  // The ten text lines put the first map row on screen row 11. One map column is drawn in all
  // three maps before the next, and the maps start 4 columns apart: their width 2 plus a gap of 2.
  // Each map is scaled by its own maximum, so 3 of 3 in All and 2 of 2 in Best are both magenta
  // (45), while 1 of 3 is yellow (43).
  const std::string& e = kCsi;
  // All: counts 1 1 / 1 3; Notable: 1 1 / 0 3; Best: 0 0 / 0 2.
  const std::string expected =
      e + "40m" + e + "37m" + e + "2J" + e + "1;1f" +
      "Generation number: 500\n"
      "Computation time since last stop: 0.25 s\n"
      "Seed: -42\n"
      "Population: 3 turtles\n"
      "Mean score: 5.0 (in 6.0 steps)\n"
      "Standard deviation: 1.414213562373095\n"
      "Top score: 7 (in 3 steps)\n"
      "Score of every 10%th percentil: 7, 7, 7, 7, 7, 7, 7, 7, 7\n"
      "Notable turtles: 0, 1\n"
      "Hotmap of All/Notable/Best Turtles\n" +
      e + "43m" + e + "11;1f " + e + "43m" + e + "11;5f " + e + "49m" + e + "11;9f " +   //
      e + "43m" + e + "11;2fT" + e + "43m" + e + "11;6fT" + e + "49m" + e + "11;10fT" +  //
      e + "40m\n" +                                                                      //
      e + "43m" + e + "12;1f " + e + "49m" + e + "12;5f " + e + "49m" + e + "12;9f " +   //
      e + "45m" + e + "12;2f " + e + "45m" + e + "12;6f " + e + "45m" + e + "12;10f " +  //
      e + "40m\n" +                                                                      //
      "\n" +
      // All, maximum 3.
      e + "14;1f" + e + "49m " + e + "40m 0" + e + "15;1f" + e + "44m " + e + "40m 0" +  //
      e + "16;1f" + e + "46m " + e + "40m 0" + e + "17;1f" + e + "42m " + e + "40m 0" +  //
      e + "18;1f" + e + "43m " + e + "40m 1" + e + "19;1f" + e + "41m " + e + "40m 1" +  //
      e + "20;1f" + e + "45m " + e + "40m 3" +                                           //
      // Notable, maximum 3.
      e + "14;5f" + e + "49m " + e + "40m 0" + e + "15;5f" + e + "44m " + e + "40m 0" +  //
      e + "16;5f" + e + "46m " + e + "40m 0" + e + "17;5f" + e + "42m " + e + "40m 0" +  //
      e + "18;5f" + e + "43m " + e + "40m 1" + e + "19;5f" + e + "41m " + e + "40m 1" +  //
      e + "20;5f" + e + "45m " + e + "40m 3" +                                           //
      // Best, maximum 2.
      e + "14;9f" + e + "49m " + e + "40m 0" + e + "15;9f" + e + "44m " + e + "40m 0" +  //
      e + "16;9f" + e + "46m " + e + "40m 0" + e + "17;9f" + e + "42m " + e + "40m 0" +  //
      e + "18;9f" + e + "43m " + e + "40m 0" + e + "19;9f" + e + "41m " + e + "40m 1" +  //
      e + "20;9f" + e + "45m " + e + "40m 2" +                                           //
      "\n\nPress enter to continue.\n" +                                                 //
      e + "49m" + e + "2J" + e + "2;2f" + "\n";

  EXPECT_EQ(report(500, -42, input, map, turtles, 0.25), expected);
  // Best score first, and the two turtles of score 4 stay in entry order. That order decides which
  // of them counts as notable.
  EXPECT_EQ(turtles, (Population{entry[1], entry[0], entry[2]}));
}

// Without colours, a cell shows its band as a digit, or a dot when unvisited. In the first row, 1
// visit of 3 gives band 4, and the treasure beside it is @ in All and Notable but T in Best.
TEST(DisplayTest, PlainReportKeepsEveryTreasureInSight) {
  // The population of the exact report above: the treasure at (1, 0) is visited in All and
  // Notable, not by the best turtle.
  const Input input = configured(2, 3);
  Map map = emptyMap(2);
  map[0][1] = Tile::Treasure;
  Population turtles{
      makeTurtle(7, 3, {{1, 1}, {1, 1}}),
      makeTurtle(4, 10, {{0, 0}, {1, 0}, {1, 1}}),
      makeTurtle(4, 5, {{0, 1}}),
  };
  const PopulationStatistics stats = populationStatistics(turtles, input);
  const std::string text = written(
      [&](Output& out) { writePlainReport(500, -42, input, map, turtles, stats, 0.25, out); });
  const std::string maps =
      "Hotmap of All/Notable/Best Turtles\n"
      "4@  4@  .T\n"
      "46  .6  .6\n"
      "\n"
      ". 0 . 0 . 0\n"
      "1 0 1 0 1 0\n"
      "2 0 2 0 2 0\n"
      "3 0 3 0 3 0\n"
      "4 1 4 1 4 0\n"
      "5 1 5 1 5 1\n"
      "6 3 6 3 6 2\n"
      "T a treasure, @ a visited treasure\n"
      "\n";
  // A shorter text would make the unsigned subtraction below wrap around, so the test must stop
  // here.
  ASSERT_GE(text.size(), maps.size());
  EXPECT_EQ(text.substr(text.size() - maps.size()), maps) << text;
}

// Percentiles step through the sorted scores by a tenth of the population, rounded down. 25
// turtles give step 2, so places 2, 4, ... 18 of the scores 24 to 0 read 22, 20, ... 6. Below 10
// turtles the step is 0, and place 0, the best score, repeats nine times. Notable numbers are
// places in the sorted order too: the first turtle of each distinct score, ten at most.
TEST(DisplayTest, StatisticsPercentilesAndNotableTurtles) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> scores;  // in entry order
    std::vector<std::int64_t> steps;   // in entry order; empty for all 0
    std::vector<std::string> lines;    // lines 5 to 9 of the report
  };
  std::vector<std::int64_t> ascending25, ascending100, tenths100;
  // Ascending scores enter worst first, so these cases come out right only if the report sorts
  // them.
  for (std::int64_t k = 0; k < 25; ++k) ascending25.push_back(k);
  for (std::int64_t k = 0; k < 100; ++k) ascending100.push_back(k);
  const Case kCases[] = {
      {"a tie at the top shows the first entry's steps",
       {5, 8, 8},
       {1, 2, 3},
       {"Mean score: 7.0 (in 2.0 steps)", "Standard deviation: 1.414213562373095",
        "Top score: 8 (in 2 steps)", "Score of every 10%th percentil: 8, 8, 8, 8, 8, 8, 8, 8, 8",
        "Notable turtles: 0, 2"}},
      {"first of each distinct score is notable",
       {3, 9, 0, 7, 5, 9, 7, 1, 7, 3},
       {0, 10, 20, 30, 40, 50, 60, 70, 80, 90},
       {"Mean score: 5.1 (in 45.0 steps)", "Standard deviation: 3.047950130825634",
        "Top score: 9 (in 10 steps)", "Score of every 10%th percentil: 9, 7, 7, 7, 5, 3, 3, 1, 0",
        "Notable turtles: 0, 2, 5, 6, 8, 9"}},
      {"25 turtles step the percentiles by 2",
       ascending25,
       std::vector<std::int64_t>(25, 100),
       {"Mean score: 12.0 (in 100.0 steps)", "Standard deviation: 7.211102550927978",
        "Top score: 24 (in 100 steps)",
        "Score of every 10%th percentil: 22, 20, 18, 16, 14, 12, 10, 8, 6",
        "Notable turtles: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9"}},
      {"fewer than 10 turtles repeat the best score",
       {3, 1, 4, 1, 5, 9, 2},
       {},
       {"Mean score: 3.571428571428572 (in 0.0 steps)", "Standard deviation: 2.610809554642438",
        "Top score: 9 (in 0 steps)", "Score of every 10%th percentil: 9, 9, 9, 9, 9, 9, 9, 9, 9",
        "Notable turtles: 0, 1, 2, 3, 4, 5"}},
      {"equal scores",
       std::vector<std::int64_t>(100, 5),
       std::vector<std::int64_t>(100, 7),
       {"Mean score: 5.0 (in 7.0 steps)", "Standard deviation: 0.0", "Top score: 5 (in 7 steps)",
        "Score of every 10%th percentil: 5, 5, 5, 5, 5, 5, 5, 5, 5", "Notable turtles: 0"}},
      {"100 turtles stop at ten notable",
       ascending100,
       ascending100,
       {"Mean score: 49.5 (in 49.5 steps)", "Standard deviation: 28.86607004772212",
        "Top score: 99 (in 99 steps)",
        "Score of every 10%th percentil: 89, 79, 69, 59, 49, 39, 29, 19, 9",
        "Notable turtles: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9"}},
      {"negative scores",
       {-3, -1, -2},
       {1, 1, 2},
       {"Mean score: -2.0 (in 1.333333333333333 steps)", "Standard deviation: 0.816496580927726",
        "Top score: -1 (in 1 steps)",
        "Score of every 10%th percentil: -1, -1, -1, -1, -1, -1, -1, -1, -1",
        "Notable turtles: 0, 1, 2"}},
  };
  for (const Case& c : kCases) {
    Population turtles;
    for (std::size_t k = 0; k < c.scores.size(); ++k) {
      // Each turtle visits the single cell of a size 1 map, since only the text lines matter here.
      turtles.push_back(makeTurtle(c.scores[k], c.steps.empty() ? 0 : c.steps[k], {{0, 0}}));
    }
    const Input input = configured(1, static_cast<std::int64_t>(turtles.size()));
    const std::string bytes = report(0, 1, input, emptyMap(1), turtles, 0.0);
    // The nine lines follow the screen preparation and end before the hotmap title.
    const std::size_t begin = bytes.find("Generation number: ");
    std::vector<std::string> lines;
    // Cuts out nine lines: generation, time, seed and population, then the five that a case lists.
    for (std::size_t at = begin; lines.size() < 9;) {
      const std::size_t end = bytes.find('\n', at);
      lines.push_back(bytes.substr(at, end - at));
      at = end + 1;
    }
    EXPECT_EQ(lines[3], "Population: " + std::to_string(c.scores.size()) + " turtles") << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), c.lines) << c.name;
  }
}

// Each case fixes how far the report gets before it fails: an empty population stops it before the
// first byte, a bad path after the statistics and before the hotmap title, and missing input only
// at the pause.
TEST(DisplayTest, FailuresOfTheReport) {
  struct Case {
    const char* name;
    Population turtles;
    std::string answer;
    FailureKind kind;
    std::string message;
    std::string output_end;  // how the output written until the failure ends
  };
  const std::string kPause = "Press enter to continue.\n";
  const Case kCases[] = {
      {"empty population", {}, "\n", FailureKind::Defect, "the population is empty.", ""},
      {"end of input at the pause",
       {makeTurtle(1, 1, {{0, 0}})},
       "",
       FailureKind::EOFError,
       "EOF reached",
       kPause},
      {"path off the map",
       {makeTurtle(1, 1, {{2, 0}})},
       "\n",
       FailureKind::IndexDefect,
       "index 2 not in 0 .. 1",
       "Notable turtles: 0\n"},
      {"path with fewer rows than columns",
       {[] {
         TurtleRef turtle = makeTurtle(1, 1, {{0, 0}});
         // path_x still holds one cell, so looking up its row meets an empty container.
         turtle->path_y.clear();
         return turtle;
       }()},
       "\n",
       FailureKind::IndexDefect,
       "index out of bounds, the container is empty",
       "Notable turtles: 0\n"},
  };
  for (const Case& c : kCases) {
    const Input input = configured(2, static_cast<std::int64_t>(c.turtles.size()));
    // The report takes a population it may reorder, and the cases are const.
    Population turtles = c.turtles;
    std::FILE* stdin_stream = readingFrom(c.answer);
    LineReader in(stdin_stream);
    // Lives outside the failing call, so the bytes written up to the failure can still be read.
    // `written` would lose them when the failure passed through it.
    MemoryStream memory;
    Output out(memory.stream());
    const std::optional<Failure> failure =
        failureOf([&] { displayGenerationOn(0, 0, input, emptyMap(2), turtles, 0.0, out, in); });
    std::fclose(stdin_stream);
    EXPECT_TRUE(testing::isFailure(failure, c.kind, c.message)) << c.name;
    const std::string text = memory.text();
    EXPECT_TRUE(text.ends_with(c.output_end)) << c.name << ": " << text;
    // Every text ends with an empty string, so the check above proves nothing for this case; it
    // must have written no bytes at all.
    if (c.output_end.empty()) {
      EXPECT_EQ(text, "") << c.name;
    }
  }
}

}  // namespace
}  // namespace turtles
