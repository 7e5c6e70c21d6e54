#include "runtime/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace turtles {

namespace {

constexpr std::size_t kUnknown = SIZE_MAX;

// MemAvailable plus SwapFree from /proc/meminfo, or kUnknown when the kernel does not say.
std::size_t systemAvailableBytes() {
  std::FILE* file = std::fopen("/proc/meminfo", "re");
  if (file == nullptr) return kUnknown;
  unsigned long long available_kib = 0;
  unsigned long long swap_free_kib = 0;
  bool has_available = false;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      available_kib = kib;
      has_available = true;
    } else if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) {
      swap_free_kib = kib;
    }
  }
  std::fclose(file);
  if (!has_available) return kUnknown;
  const unsigned long long kib = available_kib + swap_free_kib;
  return kib > kUnknown / 1024 ? kUnknown : static_cast<std::size_t>(kib) * 1024;
}

// The address space left under RLIMIT_AS, or kUnknown when there is no limit.
std::size_t addressSpaceRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
  std::FILE* file = std::fopen("/proc/self/statm", "re");
  unsigned long long pages = 0;
  const bool known = file != nullptr && std::fscanf(file, "%llu", &pages) == 1;
  if (file != nullptr) std::fclose(file);
  const auto used = known ? pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) : 0;
  return used >= limit.rlim_cur ? 0 : static_cast<std::size_t>(limit.rlim_cur - used);
}

}  // namespace

std::size_t availableMemoryBytes() {
  const std::size_t system = systemAvailableBytes();
  const std::size_t room = addressSpaceRoom();
  return system < room ? system : room;
}

}  // namespace turtles
