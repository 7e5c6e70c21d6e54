#include "runtime/memory.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>

namespace turtles {

namespace {

// The start of a small file such as those under /proc, as much as fits in `buffer`; empty when
// it cannot be read.
std::string_view readStart(const char* path, std::span<char> buffer) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::size_t size = 0;
  while (size < buffer.size()) {
    const ssize_t count = ::read(fd, buffer.data() + size, buffer.size() - size);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      size = 0;
      break;
    }
    size += static_cast<std::size_t>(count);
  }
  ::close(fd);
  return {buffer.data(), size};
}

// The decimal number at the start of `text`, after any blanks; nothing when there is none.
std::optional<std::size_t> leadingNumber(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos == text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
  std::size_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = saturatingAdd(saturatingProduct(value, 10), static_cast<std::size_t>(text[pos] - '0'));
  }
  return value;
}

// The bytes of the meminfo line "<name>: <number> kB".
std::optional<std::size_t> meminfoBytes(std::string_view meminfo, std::string_view name) {
  while (!meminfo.empty()) {
    const std::size_t end = std::min(meminfo.find('\n'), meminfo.size());
    std::string_view line = meminfo.substr(0, end);
    meminfo.remove_prefix(std::min(end + 1, meminfo.size()));
    if (!line.starts_with(name) || line.substr(name.size()).substr(0, 1) != ":") continue;
    line.remove_prefix(name.size() + 1);
    const std::optional<std::size_t> kilobytes = leadingNumber(line);
    if (!kilobytes) return std::nullopt;
    return saturatingProduct(*kilobytes, 1024);
  }
  return std::nullopt;
}

// The room left under RLIMIT_AS, or SIZE_MAX when there is no limit.
std::size_t addressSpaceRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
  // The first figure of statm is the address space the process takes, in pages.
  char buffer[256];
  const std::optional<std::size_t> pages = leadingNumber(readStart("/proc/self/statm", buffer));
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::size_t used =
      pages && page_size > 0 ? saturatingProduct(*pages, static_cast<std::size_t>(page_size)) : 0;
  return allowed > used ? allowed - used : 0;
}

}  // namespace

std::optional<std::size_t> meminfoAvailableBytes(std::string_view meminfo) {
  const std::optional<std::size_t> available = meminfoBytes(meminfo, "MemAvailable");
  if (!available) return std::nullopt;
  return saturatingAdd(*available, meminfoBytes(meminfo, "SwapFree").value_or(0));
}

std::size_t availableMemoryBytes() {
  char buffer[16384];
  const std::optional<std::size_t> system =
      meminfoAvailableBytes(readStart("/proc/meminfo", buffer));
  return std::min(system.value_or(SIZE_MAX), addressSpaceRoom());
}

}  // namespace turtles
