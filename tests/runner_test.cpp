#include "runner.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "failure_of.hpp"
#include "run_fixture.hpp"
#include "sanitizer.hpp"

namespace turtles {
namespace {

using testing::mapWith;
using testing::runInput;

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
TEST(RunnerTest, AWalkThatOutgrowsMemoryEndsWhileSomeIsLeft) {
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
  EXPECT_GT(walked, 160 * kMiB);
  EXPECT_LT(walked, 256 * kMiB);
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
