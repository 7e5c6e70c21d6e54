#include "runner.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "evaluation.hpp"
#include "failure_of.hpp"
#include "run_fixture.hpp"
#include "sanitizer.hpp"
#include "score.hpp"

namespace turtles {
namespace {

using testing::genome;
using testing::jumpTo;
using testing::kRight;
using testing::mapWith;
using testing::pathOf;
using testing::runInput;

// Counts the steps a run shows it and answers each with `answer`.
struct StepCounter {
  static constexpr bool kWatchesSteps = true;
  Repeats answer = Repeats::Step;
  std::int64_t seen = 0;
  Repeats onStep(const RunStep& /*step*/) {
    ++seen;
    return answer;
  }
};

// A run in a fixed point (the program counter held, nothing moved, nothing written) goes no
// further when its observer lets it, or when no one watches, however long the lifetime: it ends
// with the steps and walk of the whole lifetime. Anything else is stepped through.
TEST(RunnerTest, AFixedPointIsLeftUnsteppedUnlessTheObserverStepsIt) {
  constexpr std::int64_t kEndless = std::int64_t{1} << 62;
  constexpr std::uint32_t kBranchToItself = 160;  // Branch 0, which word 1 (even) sends back
  struct Case {
    const char* name;
    std::int64_t bits;
    std::vector<std::uint32_t> head;
    std::int64_t lifetime;
    Repeats answer;
    std::int64_t seen;
    std::size_t path;
  };
  const Case kCases[] = {
      {"a jump to itself", 8, {jumpTo(0)}, kEndless, Repeats::Skip, 1, 1},
      {"a walk, then a jump to itself",
       8,
       {kRight, kRight, jumpTo(2)},
       kEndless,
       Repeats::Skip,
       3,
       3},
      {"a branch to itself", 8, {kBranchToItself, 0}, kEndless, Repeats::Skip, 1, 1},
      // At four bits a Branch that reads an odd word goes on by two words of two: to itself.
      {"a branch on by two words of two", 4, {11, 1}, kEndless, Repeats::Skip, 1, 1},
      {"the observer sees every repeat", 8, {jumpTo(0)}, 1000, Repeats::Step, 1000, 1},
      {"a loop of two words is no fixed point",
       8,
       {jumpTo(1), jumpTo(0)},
       1000,
       Repeats::Skip,
       1000,
       1},
      // At four bits Xor moves the program counter on by two words of two: back to itself.
      {"a write that holds the program counter", 4, {14, 1}, 1000, Repeats::Skip, 1000, 1},
  };
  for (const Case& c : kCases) {
    Input input = runInput(9, c.lifetime);
    input.bits = c.bits;
    Turtle turtle;
    turtle.instructions = c.bits == 8 ? genome(c.head) : Genome(c.bits, c.head);
    const Genome before = turtle.instructions;
    Runner runner(mapWith(9, {}), input, InstructionSet::Anybit);
    StepCounter counter;
    counter.answer = c.answer;
    runner.run(turtle, counter);
    EXPECT_EQ(counter.seen, c.seen) << c.name;
    EXPECT_EQ(turtle.steps, c.lifetime) << c.name;
    EXPECT_EQ(turtle.path_x.size(), c.path) << c.name;
    EXPECT_EQ(turtle.instructions.words(), before.words()) << c.name;
    // The unwatched run of the same genome agrees, and passes over a fixed point as a skipping
    // observer lets the watched one (an endless lifetime otherwise never ends).
    Turtle plain;
    plain.instructions = before;
    runner.run(plain);
    EXPECT_EQ(pathOf(plain), pathOf(turtle)) << c.name;
    EXPECT_EQ(plain.steps, turtle.steps) << c.name;
    EXPECT_EQ(plain.instructions.words(), before.words()) << c.name;
  }
}

// The instructions that an evaluation counts are those its run executed, as an observer sees
// them one by one: every step of a whole lifetime, or up to and with the one that ended the run
// early (a move off the map, the move onto the last treasure).
TEST(EvaluationTest, TheInstructionsCountedAreThoseTheRunExecuted) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> head;
    std::vector<Location> treasures;
  };
  const Case kCases[] = {
      {"a whole lifetime in place", {jumpTo(0)}, {}},
      {"a walk off the map", {kRight, jumpTo(0)}, {}},
      {"a walk onto the last treasure", {kRight, jumpTo(0)}, {{6, 4}}},
  };
  for (const Case& c : kCases) {
    const Input input = runInput(9, 60);
    const Map map = mapWith(9, c.treasures);
    Runner runner(map, input, InstructionSet::Anybit);
    Scorer scorer(map);
    Turtle watched;
    watched.instructions = genome(c.head);
    StepCounter counter;
    runner.run(watched, counter);
    Turtle turtle;
    turtle.instructions = genome(c.head);
    EvaluationCounts counts;
    evaluateTurtle(turtle, runner, scorer, input.lifetime, counts);
    EXPECT_EQ(counts.runs, 1U) << c.name;
    EXPECT_EQ(counts.instructions, static_cast<std::uint64_t>(counter.seen)) << c.name;
  }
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

// A walk that would outgrow the memory the process can have ends with "out of memory" at the
// growth that cannot be had, not while a fixed margin is left: in a child given 288 MiB more
// address space than it has, a turtle that steps down and up for ever walks nearly all of them
// (a runner that stopped with less than 128 MiB left walked about 192).
TEST(RunnerTest, AWalkThatOutgrowsMemoryEndsAtTheGrowthThatCannotBeHad) {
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
    Runner runner(map, input, InstructionSet::Anybit);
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
  EXPECT_GT(walked, 272 * kMiB);
  EXPECT_LT(walked, 296 * kMiB);
}

TEST(RunnerTest, ARunnerRefusesASizeWhoseCellsItsPathsCannotHold) {
  // Start-up never gets this far with such a size; the runner checks it all the same.
  const Map map = mapWith(3, {});
  for (const std::int64_t size : {std::int64_t{2147483648}, std::int64_t{-1}}) {
    EXPECT_TRUE(testing::failsWith([&] { Runner(map, runInput(size, 5), InstructionSet::Anybit); },
                                   FailureKind::RangeDefect))
        << size;
  }
  EXPECT_FALSE(testing::failureOf([&] {
                 Runner(map, runInput(2147483647, 5), InstructionSet::Anybit);
               }).has_value());
}

}  // namespace
}  // namespace turtles
