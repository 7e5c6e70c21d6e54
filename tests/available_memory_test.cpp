#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "memory_cgroup.hpp"
#include "runtime/memory.hpp"
#include "sanitizer.hpp"

namespace turtles {
namespace {

TEST(AvailableMemoryTest, MeminfoGivesAvailableMemoryPlusFreeSwap) {
  constexpr std::size_t kKiB = 1024;
  struct Case {
    std::string name;
    std::string meminfo;
    std::optional<std::size_t> bytes;
  };
  const Case kCases[] = {
      {"both",
       "MemTotal:       24000000 kB\nMemFree:             100 kB\nMemAvailable:       2000 kB\n"
       "Buffers:             50 kB\nSwapTotal:           400 kB\nSwapFree:            300 kB\n",
       2300 * kKiB},
      {"no swap line", "MemFree: 7 kB\nMemAvailable: 2000 kB\n", 2000 * kKiB},
      {"swap first, no final line feed", "SwapFree: 1 kB\nMemAvailable: 5 kB", 6 * kKiB},
      {"no MemAvailable", "MemTotal: 24000000 kB\nMemFree: 100 kB\nSwapFree: 300 kB\n",
       std::nullopt},
      {"names must match whole", "MemAvailableX: 5 kB\nXMemAvailable: 6 kB\n", std::nullopt},
      {"no number", "MemAvailable: kB\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"beyond 64 bits saturates", "MemAvailable: 99999999999999999999999 kB\nSwapFree: 1 kB\n",
       SIZE_MAX},
  };
  for (const Case& c : kCases) EXPECT_EQ(meminfoAvailableBytes(c.meminfo), c.bytes) << c.name;
}

// The address space the calling process takes, in bytes.
std::size_t addressSpaceUsed() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(AvailableMemoryTest, NeverMoreThanTheAddressSpaceLimitLeaves) {
  if (testing::kUnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  if (addressSpaceUsed() == 0) GTEST_SKIP() << "/proc/self/statm cannot be read";
  // In a child of its own, so that the limit binds nothing else. Exit status 0: the room is the
  // limit less the address space in use, to within 16 MiB; 1: above it; 2: far below it.
  constexpr std::size_t kRoom = std::size_t{64} << 20;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::size_t limit = addressSpaceUsed() + kRoom;
    const rlimit bound{limit, limit};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(3);
    const std::size_t available = availableMemoryBytes();
    if (available > kRoom) ::_exit(1);
    ::_exit(available + (std::size_t{16} << 20) < kRoom ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A directory tree of fake cgroup files, removed with the test.
class FakeTree {
 public:
  FakeTree() {
    std::string pattern = ::testing::TempDir() + "cgroups_XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  ~FakeTree() { std::filesystem::remove_all(root_); }
  const std::string& root() const { return root_; }
  void write(const std::string& path, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(root_ + path).parent_path());
    std::ofstream(root_ + path) << text;
  }

 private:
  std::string root_;
};

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(AvailableMemoryTest, CgroupRoomIsTheLeastLimitLessUsageFromTheOwnCgroupUp) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // under the tree's root
    std::string self_cgroup;
    std::string mountinfo;  // with @ for the tree's root
    std::optional<std::size_t> bytes;
  };
  const std::string v2_mount = "30 1 0:26 / @/v2 rw - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string v1_mount = "40 1 0:36 / @/v1/memory rw - cgroup cgroup rw,memory\n";
  const std::string m = std::to_string(kMiB);
  const std::vector<Case> cases = {
      {"v2: the own limit",
       {{"/v2/a/b/memory.max", std::to_string(512 * kMiB)},
        {"/v2/a/b/memory.current", std::to_string(100 * kMiB)}},
       "0::/a/b\n",
       v2_mount,
       412 * kMiB},
      {"v2: a tighter limit above, and max between",
       {{"/v2/a/b/memory.max", std::to_string(512 * kMiB)},
        {"/v2/a/b/memory.current", std::to_string(100 * kMiB)},
        {"/v2/a/memory.max", "max\n"},
        {"/v2/a/memory.current", std::to_string(300 * kMiB)},
        {"/v2/memory.max", std::to_string(400 * kMiB)},
        {"/v2/memory.current", std::to_string(350 * kMiB)}},
       "0::/a/b\n",
       v2_mount,
       50 * kMiB},
      {"v2: no limit anywhere",
       {{"/v2/a/memory.max", "max\n"}, {"/v2/a/memory.current", m}},
       "0::/a\n",
       v2_mount,
       std::nullopt},
      {"v2: usage above the limit leaves nothing",
       {{"/v2/a/memory.max", m}, {"/v2/a/memory.current", std::to_string(2 * kMiB)}},
       "0::/a\n",
       v2_mount,
       0},
      {"v1: memory among other controllers, a limit above",
       {{"/v1/memory/x/y/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/v1/memory/x/y/memory.usage_in_bytes", m},
        {"/v1/memory/x/memory.limit_in_bytes", std::to_string(64 * kMiB)},
        {"/v1/memory/x/memory.usage_in_bytes", std::to_string(16 * kMiB)}},
       "5:cpu,cpuacct:/\n4:memory,blkio:/x/y\n0::/\n",
       "41 1 0:36 / @/v1/memory rw - cgroup cgroup rw,blkio,memory\n",
       48 * kMiB},
      {"v1 and v2 side by side: the lesser",
       {{"/v1/memory/x/memory.limit_in_bytes", std::to_string(64 * kMiB)},
        {"/v1/memory/x/memory.usage_in_bytes", "0"},
        {"/v2/z/memory.max", std::to_string(32 * kMiB)},
        {"/v2/z/memory.current", "0"}},
       "4:memory:/x\n0::/z\n",
       v1_mount + v2_mount,
       32 * kMiB},
      {"a container's mount shows the hierarchy from its own cgroup",
       {{"/v2/memory.max", std::to_string(8 * kMiB)}, {"/v2/memory.current", "0"}},
       "0::/machine/box\n",
       "30 1 0:26 /machine/box @/v2 rw - cgroup2 cgroup2 rw\n",
       8 * kMiB},
      {"a cgroup outside the mount's root cannot be seen",
       {{"/v2/memory.max", std::to_string(8 * kMiB)}, {"/v2/memory.current", "0"}},
       "0::/elsewhere\n",
       "30 1 0:26 /machine @/v2 rw - cgroup2 cgroup2 rw\n",
       std::nullopt},
      {"a mount point with a blank",
       {{"/with blank/a/memory.max", m}, {"/with blank/a/memory.current", "0"}},
       "0::/a\n",
       "30 1 0:26 / @/with\\040blank rw - cgroup2 cgroup2 rw\n",
       kMiB},
      {"a v1 hierarchy without memory is no limit",
       {{"/v1/cpu/a/memory.limit_in_bytes", m}, {"/v1/cpu/a/memory.usage_in_bytes", "0"}},
       "3:cpu:/a\n",
       "37 1 0:33 / @/v1/cpu rw - cgroup cgroup rw,cpu\n",
       std::nullopt},
      {"optional mount fields before the separator",
       {{"/v2/a/memory.max", m}, {"/v2/a/memory.current", "0"}},
       "0::/a\n",
       "30 1 0:26 / @/v2 rw,nosuid shared:9 master:2 - cgroup2 cgroup2 rw\n",
       kMiB},
      {"no cgroup files at all", {}, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const FakeTree tree;
    for (const auto& [path, text] : c.files) tree.write(path, text);
    std::string mountinfo = c.mountinfo;
    for (std::size_t at; (at = mountinfo.find('@')) != std::string::npos;) {
      mountinfo.replace(at, 1, tree.root());
    }
    EXPECT_EQ(cgroupAvailableBytes(c.self_cgroup, mountinfo), c.bytes) << c.name;
  }
}

TEST(AvailableMemoryTest, ACgroupIsFoundOnlyAtOrBelowTheRootOfItsMount) {
  // The mount shows the hierarchy from /a on: /a and /a/b are in it, /ab only begins alike.
  const std::string mountinfo = "30 1 0:26 /a /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  const std::pair<const char*, const char*> kCases[] = {
      {"0::/a\n", "/sys/fs/cgroup"}, {"0::/a/b\n", "/sys/fs/cgroup/b"}, {"0::/ab\n", nullptr}};
  for (const auto& [self, path] : kCases) {
    const std::vector<CgroupDirectory> found = memoryCgroups(self, mountinfo);
    ASSERT_EQ(found.size(), path != nullptr ? 1U : 0U) << self;
    if (path != nullptr) {
      EXPECT_EQ(found[0].path, path) << self;
    }
  }
}

TEST(AvailableMemoryTest, TheLeastOfTheSystemTheCgroupAndTheAddressSpace) {
  const FakeTree tree;
  tree.write("/meminfo", "MemAvailable: 2048 kB\nSwapFree: 1024 kB\n");
  tree.write("/cgroup", "0::/a\n");
  tree.write("/mountinfo", "30 1 0:26 / " + tree.root() + "/v2 rw - cgroup2 cgroup2 rw\n");
  tree.write("/v2/a/memory.max", std::to_string(5 * kMiB));
  tree.write("/v2/a/memory.current", std::to_string(3 * kMiB));
  const std::string meminfo = tree.root() + "/meminfo";
  const std::string cgroup = tree.root() + "/cgroup";
  const std::string mountinfo = tree.root() + "/mountinfo";
  const std::string absent = tree.root() + "/absent";
  EXPECT_EQ(availableMemoryBytes({meminfo.c_str(), cgroup.c_str(), mountinfo.c_str(), false}),
            2 * kMiB);
  tree.write("/v2/a/memory.current", std::to_string(kMiB / 2));
  EXPECT_EQ(availableMemoryBytes({meminfo.c_str(), cgroup.c_str(), mountinfo.c_str(), false}),
            3 * kMiB);
  EXPECT_EQ(availableMemoryBytes({absent.c_str(), cgroup.c_str(), mountinfo.c_str(), false}),
            4 * kMiB + kMiB / 2);
  EXPECT_EQ(availableMemoryBytes({absent.c_str(), absent.c_str(), absent.c_str(), false}),
            SIZE_MAX);
}

// The process's own cgroup, as the kernel keeps it: a child joins a cgroup made for it, whose
// limit it must then see, less what it already uses.
TEST(AvailableMemoryTest, TheOwnCgroupsLimitBinds) {
  constexpr std::size_t kLimit = 96 * kMiB;
  const testing::MemoryCgroup cgroup(kLimit);
  if (!cgroup.made()) GTEST_SKIP() << "no memory cgroup can be made here: " << cgroup.whyNot();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!cgroup.join()) ::_exit(3);
    const std::size_t available = availableMemoryBytes();
    // Exit status 0: below the limit by no more than what a test process holds.
    if (available >= kLimit) ::_exit(1);
    ::_exit(available + 64 * kMiB < kLimit ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What a fake look at the system finds, and how often the watch looked.
std::size_t fake_available = 0;
std::size_t fakeProbe() {
  return fake_available;
}

TEST(MemoryWatchTest, LooksOnlyWhenWalksOutgrowTheLastLookAndStopsOnlyWhenTheyCannotGrow) {
  struct Step {
    char op;  // 't' take, 'g' give, 'e' expect
    std::size_t bytes;
    std::size_t available;  // what a look at this step would find
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::uint64_t looks;
    bool out_of_memory;
  };
  const std::vector<Case> cases = {
      // The first growth looks; what it finds lets the walks grow by half of it before the next.
      {"flat walks look once",
       {{'t', 4 * kMiB, 120 * kMiB},
        {'g', 4 * kMiB, 0},
        {'t', 4 * kMiB, 0},
        {'g', 4 * kMiB, 0},
        {'t', 4 * kMiB, 0}},
       1,
       false},
      {"under 128 MiB available a flat run goes on",
       {{'t', kMiB, 124 * kMiB}, {'g', kMiB, 0}, {'t', kMiB, 0}, {'g', kMiB, 0}, {'t', kMiB, 0}},
       1,
       false},
      {"growth past half of what was found looks again",
       {{'t', 10 * kMiB, 100 * kMiB}, {'t', 30 * kMiB, 60 * kMiB}, {'t', 20 * kMiB, 30 * kMiB}},
       2,
       false},
      {"at most 64 MiB between looks",
       {{'t', kMiB, 1000 * kMiB}, {'t', 63 * kMiB, 0}, {'t', kMiB, 900 * kMiB}},
       2,
       false},
      {"what is given back is taken again without a look, no further than a look allows",
       {{'t', 40 * kMiB, 100 * kMiB},
        {'g', 40 * kMiB, 0},
        {'t', 50 * kMiB, 0},
        {'t', 10 * kMiB, 30 * kMiB}},
       2,
       false},
      {"a growth that the system can give, though barely, goes on",
       {{'t', 2 * kMiB, 2 * kMiB}, {'t', kMiB, kMiB}},
       2,
       false},
      {"the growth that cannot be had ends the run",
       {{'t', 2 * kMiB, 2 * kMiB}, {'t', kMiB, kMiB - 1}},
       2,
       true},
      {"an expected growth looks without taking",
       {{'e', 8 * kMiB, 20 * kMiB}, {'t', 8 * kMiB, 0}, {'e', 3 * kMiB, 1 * kMiB}},
       2,
       true},
  };
  for (const Case& c : cases) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      MemoryWatch watch(fakeProbe);
      for (const Step& step : c.steps) {
        fake_available = step.available;
        if (step.op == 't') watch.take(step.bytes);
        if (step.op == 'g') watch.give(step.bytes);
        if (step.op == 'e') watch.expect(step.bytes);
      }
      ::_exit(watch.looks() == c.looks ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.out_of_memory ? 1 : 0) << c.name;
  }
}

TEST(MemoryWatchTest, HeldBytesFollowWhatIsTakenAndGivenUp) {
  fake_available = SIZE_MAX;
  MemoryWatch watch(fakeProbe);
  watch.changed(0, 10 * kMiB);
  watch.changed(10 * kMiB, 4 * kMiB);
  EXPECT_EQ(watch.held(), 4 * kMiB);
  watch.take(kMiB);
  watch.give(2 * kMiB);
  EXPECT_EQ(watch.held(), 3 * kMiB);
  watch.give(8 * kMiB);  // walks the watch never saw taken
  EXPECT_EQ(watch.held(), 0U);
}

// Threads' watches draw room from the run's in slices and give back what they did not take, so
// that, settled, the run's watch holds exactly what the walks of every thread hold, a walk given
// up on another thread than the one that took it included.
TEST(MemoryWatchTest, ThreadWatchesSettleToTheExactBytesOfEveryThreadsWalks) {
  fake_available = SIZE_MAX;
  MemoryWatch run(fakeProbe);
  std::mutex lock;
  run.take(kMiB);
  MemoryWatch first(run, lock);
  MemoryWatch second(run, lock);
  std::thread a([&] {
    for (int k = 0; k < 1000; ++k) first.changed(0, 3000);  // 3,000,000 bytes taken
  });
  std::thread b([&] {
    for (int k = 0; k < 1000; ++k) second.take(100);
    second.give(40'000);  // a walk that the first thread's watch took
    second.expect(5 * kMiB);
  });
  a.join();
  b.join();
  // Unsettled, the grants are held too, no more than a slice beyond each thread's need.
  EXPECT_GE(run.held(), kMiB + 3'000'000 + 100'000);
  EXPECT_LE(run.held(), kMiB + 3'000'000 + 5 * kMiB + 3 * MemoryWatch::kGrantBytes);
  first.settle();
  second.settle();
  EXPECT_EQ(run.held(), kMiB + 3'000'000 + 100'000 - 40'000);
  EXPECT_EQ(first.held(), 0U);
  // The run's watch looked at its own first growth and at the grants that outgrew it, no more.
  EXPECT_LE(run.looks(), 3U);
  // Room given back on a thread is kept for it up to two slices; past that the run gets it.
  MemoryWatch third(run, lock);
  third.take(kMiB);
  const std::size_t before = run.held();
  third.give(kMiB);
  EXPECT_LE(before - run.held(), kMiB);
  EXPECT_GE(before - run.held(), kMiB - MemoryWatch::kGrantBytes);
  third.settle();
  EXPECT_EQ(run.held(), kMiB + 3'000'000 + 100'000 - 40'000);
}

}  // namespace
}  // namespace turtles
