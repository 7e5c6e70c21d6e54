#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace turtles
