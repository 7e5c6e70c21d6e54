#include "turtle.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "failure_of.hpp"
#include "sanitizer.hpp"

namespace turtles {
namespace {

// Words of an 8-bit genome (32 words).
constexpr std::uint32_t kDown = 96, kUp = 97, kRight = 98, kLeft = 99;
constexpr std::uint32_t jumpTo(std::uint32_t target) {
  return 64 + target;
}
constexpr std::uint32_t incWord(std::uint32_t target) {
  return target;
}
constexpr std::uint32_t xorWord(std::uint32_t target) {
  return 224 + target;
}

Input runInput(std::int64_t size, std::int64_t lifetime) {
  Input input;
  input.size = size;
  input.lifetime = lifetime;
  input.instruction_set = "anybit";
  input.bits = 8;
  return input;
}

Map mapWith(std::int64_t size, const std::vector<Location>& treasures) {
  Map map(size + 1, std::vector<Tile>(size + 1, Tile::Empty));
  for (const Location& cell : treasures) map[cell.y][cell.x] = Tile::Treasure;
  return map;
}

// A 32-word genome that starts with `head` and continues with jumps to itself.
Genome genome(const std::vector<std::uint32_t>& head) {
  std::vector<std::uint32_t> words(32);
  for (std::uint32_t k = 0; k < 32; ++k) words[k] = k < head.size() ? head[k] : jumpTo(k);
  return Genome(8, words);
}

std::vector<Location> pathOf(const Turtle& turtle) {
  std::vector<Location> path;
  for (std::size_t k = 0; k < turtle.path_x.size(); ++k) {
    path.push_back({turtle.path_x[k], turtle.path_y[k]});
  }
  return path;
}

TEST(ExecuteTest, RunsEndTheirThreeWays) {
  struct Case {
    const char* name;
    std::int64_t size;
    std::int64_t lifetime;
    std::vector<Location> treasures;
    std::vector<std::uint32_t> head;
    std::vector<Location> path;
    std::int64_t steps;
    Location last;
  };
  const std::vector<Case> kCases = {
      {"lifetime 0 runs nothing", 9, 0, {}, {kRight}, {{4, 4}}, 0, {4, 4}},
      {"negative lifetime runs nothing", 9, -5, {}, {kRight}, {{4, 4}}, 0, {4, 4}},
      {"a jump to itself uses the lifetime", 9, 50, {}, {jumpTo(0)}, {{4, 4}}, 50, {4, 4}},
      {"leaving the map in the 4th step",
       7,
       100,
       {},
       {kLeft, kLeft, kLeft, kLeft},
       {{3, 3}, {2, 3}, {1, 3}, {0, 3}},
       3,
       {-1, 3}},
      {"the last treasure in the 7th step",
       15,
       100,
       {{9, 7}, {14, 7}},
       {kRight, kRight, kRight, kRight, kRight, kRight, kRight, kRight},
       {{7, 7}, {8, 7}, {9, 7}, {10, 7}, {11, 7}, {12, 7}, {13, 7}, {14, 7}},
       6,
       {14, 7}},
      {"a treasure on the start cell ends the run only when entered again",
       5,
       100,
       {{2, 2}},
       {kRight, kLeft},
       {{2, 2}, {3, 2}, {2, 2}},
       1,
       {2, 2}},
      {"without treasures only the lifetime or the edge ends a run",
       9,
       10,
       {},
       {kRight, incWord(31), kLeft, jumpTo(3)},
       {{4, 4}, {5, 4}, {4, 4}},
       10,
       {4, 4}},
      {"size 0 leaves the map at once", 0, 10, {}, {kDown}, {{0, 0}}, 0, {0, 1}},
      {"the lifetime can end on the step that finds a treasure",
       9,
       2,
       {{6, 4}, {0, 0}},
       {kRight, kRight, kRight},
       {{4, 4}, {5, 4}, {6, 4}},
       2,
       {6, 4}},
  };
  for (const Case& c : kCases) {
    Turtle turtle;
    turtle.instructions = genome(c.head);
    turtle.score = 77;
    const Map map = mapWith(std::max<std::int64_t>(c.size, 0), c.treasures);
    execute(turtle, map, runInput(c.size, c.lifetime));
    EXPECT_EQ(pathOf(turtle), c.path) << c.name;
    EXPECT_EQ(turtle.steps, c.steps) << c.name;
    EXPECT_EQ((Location{turtle.x, turtle.y}), c.last) << c.name;
    EXPECT_EQ(turtle.score, 0) << c.name;
    EXPECT_EQ(turtle.found_treasures.size(), c.treasures.size()) << c.name;
  }
}

TEST(ExecuteTest, FlagsRecordTheTreasuresReached) {
  Turtle turtle;
  turtle.instructions = genome({kRight, kRight, kDown, kDown});
  const Map map = mapWith(9, {{0, 0}, {6, 4}, {8, 8}, {6, 6}});
  execute(turtle, map, runInput(9, 4));
  // The list is in row order: (0, 0), (6, 4), (6, 6), (8, 8).
  EXPECT_EQ(turtle.found_treasures, (std::vector<std::uint8_t>{0, 1, 1, 0}));
}

TEST(ExecuteTest, TheGenomeIsRestoredAfterARunThatRewroteIt) {
  // Xor and Inc rewrite words 0, 5 and 31, and word 0 rewrites itself on its first run.
  const Genome before = genome({xorWord(0), 5, incWord(31), incWord(5), kRight, jumpTo(0)});
  Turtle turtle;
  turtle.instructions = before;
  const Map map = mapWith(20, {});
  execute(turtle, map, runInput(20, 40));
  EXPECT_EQ(turtle.instructions.words(), before.words());
  EXPECT_GT(turtle.path_x.size(), 1U);
}

TEST(ExecuteTest, ASecondRunResetsTheFirstOnesResults) {
  Turtle turtle;
  turtle.instructions = genome({kRight, kRight});
  const Map map = mapWith(9, {{5, 4}});
  const Input input = runInput(9, 5);
  execute(turtle, map, input);
  const Turtle first = turtle;
  execute(turtle, map, input);
  EXPECT_EQ(pathOf(turtle), pathOf(first));
  EXPECT_EQ(turtle.found_treasures, first.found_treasures);
  EXPECT_EQ(turtle.steps, first.steps);
}

// The pages of the process's address space and of its resident set, from /proc/self/statm.
struct Pages {
  long size = 0;
  long resident = 0;
};

Pages pagesInUse() {
  Pages pages;
  if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(file, "%ld %ld", &pages.size, &pages.resident) != 2) pages = {};
    std::fclose(file);
  }
  return pages;
}

// A walk that would outgrow the memory the process can have ends with "out of memory" while a
// margin of it is left, not when the last page has gone: in a child given 288 MiB more address
// space than it has, a turtle that steps down and up for ever walks about 192 MiB (the runner
// looks every 64 MiB and stops with less than 128 left), where an allocation that failed would
// have let it take all 288.
TEST(ExecuteTest, AWalkThatOutgrowsMemoryEndsWhileSomeIsLeft) {
  if (testing::kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  }
  constexpr long kMiB = 1L << 20;
  Input input = runInput(10, 10'000'000'000);
  input.bits = 4;
  const Map map = mapWith(10, {});
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Runner runner(map, input);
    Turtle walker;
    walker.instructions = Genome(4, {6, 7});  // Step down, Step up
    const long page = ::sysconf(_SC_PAGESIZE);
    const Pages before = pagesInUse();
    const long resident = before.resident * page;
    const rlimit limit{static_cast<rlim_t>(before.size * page + 288 * kMiB),
                       static_cast<rlim_t>(before.size * page + 288 * kMiB)};
    if (::write(pipe_ends[1], &resident, sizeof resident) != sizeof resident ||
        ::setrlimit(RLIMIT_AS, &limit) != 0) {
      ::_exit(3);
    }
    runner.run(walker);
    ::_exit(2);  // the walk fitted, which it cannot
  }
  ::close(pipe_ends[1]);
  long resident_before = 0;
  ASSERT_EQ(::read(pipe_ends[0], &resident_before, sizeof resident_before),
            static_cast<ssize_t>(sizeof resident_before));
  ::close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const long walked = usage.ru_maxrss * 1024 - resident_before;
  EXPECT_GT(walked, 160 * kMiB);
  EXPECT_LT(walked, 256 * kMiB);
}

TEST(ExecuteTest, ARunnerRefusesASizeWhoseCellsItsPathsCannotHold) {
  // Start-up never gets this far with such a size; the runner checks it all the same.
  const Map map = mapWith(3, {});
  for (const std::int64_t size : {std::int64_t{2147483648}, std::int64_t{-1}}) {
    EXPECT_TRUE(
        testing::failsWith([&] { Runner(map, runInput(size, 5)); }, FailureKind::RangeDefect))
        << size;
  }
  EXPECT_FALSE(testing::failureOf([&] { Runner(map, runInput(2147483647, 5)); }).has_value());
}

// Storage of the wrong size goes to the pool and comes back for a walk it fits; every kept path
// holds its entries in storage at most an eighth (and a few entries) larger than they need.
TEST(PathPoolTest, StorageOfTheWrongSizeServesALaterWalkThatFitsIt) {
  PathPool pool;
  std::vector<PathCoordinate> entries(1000);
  for (std::size_t k = 0; k < entries.size(); ++k) entries[k] = static_cast<PathCoordinate>(k);
  const auto expectKept = [&](const std::vector<PathCoordinate>& kept, std::size_t length) {
    ASSERT_EQ(kept.size(), length);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), entries.begin())) << length;
    EXPECT_LE(kept.capacity(), length + length / 8 + PathPool::kFewEntries) << length;
  };

  std::vector<PathCoordinate> first;
  pool.keep(first, entries.data(), 1000);
  expectKept(first, 1000);
  const PathCoordinate* long_storage = first.data();
  pool.keep(first, entries.data(), 700);  // too large now: exchanged
  expectKept(first, 700);
  EXPECT_NE(first.data(), long_storage);

  std::vector<PathCoordinate> second;
  pool.keep(second, entries.data(), 950);
  expectKept(second, 950);
  EXPECT_EQ(second.data(), long_storage);

  // A pool of one buffer holds the last storage given up.
  PathPool single(1);
  std::vector<PathCoordinate> a, b, c;
  single.keep(a, entries.data(), 900);
  single.keep(b, entries.data(), 500);
  const PathCoordinate* storage_of_b = b.data();
  single.keep(a, entries.data(), 10);  // gives up the storage of 900 entries
  single.keep(b, entries.data(), 10);  // gives up the storage of 500, which takes its place
  single.keep(c, entries.data(), 480);
  expectKept(c, 480);
  EXPECT_EQ(c.data(), storage_of_b);
  single.keep(c, entries.data(), 890);  // the storage of 900 entries was let go: new storage
  expectKept(c, 890);

  // Lengths up and down through a few turtles, more than the pool holds.
  std::vector<std::vector<PathCoordinate>> kept(5);
  for (std::size_t round = 0; round < 200; ++round) {
    const std::size_t length = (round * 7919) % 1000;
    pool.keep(kept[round % kept.size()], entries.data(), length);
    expectKept(kept[round % kept.size()], length);
  }
}

TEST(ExecuteTest, TurtlesRankHighestScoreFirst) {
  struct Case {
    std::int64_t a, b;
    int expected;
  };
  const Case kCases[] = {{5, 3, -1}, {3, 5, 1}, {4, 4, 0}, {-2, -7, -1}, {-7, -2, 1}};
  for (const Case& c : kCases) {
    Turtle a, b;
    a.score = c.a;
    b.score = c.b;
    EXPECT_EQ(compareTurtles(a, b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(ExecuteTest, SortingKeepsTheOrderOfEqualScores) {
  Population turtles;
  for (std::int64_t score : {1, 5, 3, 5, 1, 3}) {
    turtles.push_back(std::make_shared<Turtle>());
    turtles.back()->score = score;
  }
  const Population before = turtles;
  sortTurtles(turtles);
  EXPECT_EQ(turtles,
            (Population{before[1], before[3], before[2], before[5], before[0], before[4]}));
}

TEST(ExecuteTest, ARunThroughOneReferenceIsSeenThroughAnother) {
  const TurtleRef turtle = std::make_shared<Turtle>();
  turtle->instructions = genome({kUp});
  const TurtleRef other = turtle;  // NOLINT(performance-unnecessary-copy-initialization)
  execute(*turtle, mapWith(5, {}), runInput(5, 1));
  EXPECT_EQ(pathOf(*other), (std::vector<Location>{{2, 2}, {2, 1}}));
}

}  // namespace
}  // namespace turtles
