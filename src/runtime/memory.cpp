#include "runtime/memory.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <span>
#include <string>

#include "runtime/failure.hpp"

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

// The whole of a file that may be longer than a buffer, such as /proc/self/mountinfo on a host of
// many mounts; empty when it cannot be read.
std::string readAll(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      text.clear();
      break;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

// The next field of `line` up to `separator`, which it then no longer holds.
std::string_view takeField(std::string_view& line, char separator) {
  const std::size_t end = std::min(line.find(separator), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(std::min(end + 1, line.size()));
  return field;
}

// The first line of `text`, which it then no longer holds.
std::string_view takeLine(std::string_view& text) {
  return takeField(text, '\n');
}

// Whether the comma-separated `list` holds `item`.
bool listHolds(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    if (takeField(list, ',') == item) return true;
  }
  return false;
}

// A path of mountinfo with its octal escapes (\040 for a blank) undone.
std::string unescapedPath(std::string_view field) {
  std::string path;
  for (std::size_t k = 0; k < field.size(); ++k) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[k] == '\\' && k + 3 < field.size() && octal(k + 1) && octal(k + 2) && octal(k + 3)) {
      path += static_cast<char>((field[k + 1] - '0') * 64 + (field[k + 2] - '0') * 8 +
                                (field[k + 3] - '0'));
      k += 3;
    } else {
      path += field[k];
    }
  }
  return path;
}

// The least room of the cgroup at `directory` and of those above it up to the mount point.
std::optional<std::size_t> roomUpTo(const CgroupDirectory& cgroup) {
  const char* limit_file = cgroup.v2 ? "/memory.max" : "/memory.limit_in_bytes";
  const char* usage_file = cgroup.v2 ? "/memory.current" : "/memory.usage_in_bytes";
  std::optional<std::size_t> least;
  std::string directory = cgroup.path;
  for (;;) {
    char limit_text[64];
    char usage_text[64];
    // A limit of "max" (v2) reads as none.
    const std::optional<std::size_t> limit =
        leadingNumber(readStart((directory + limit_file).c_str(), limit_text));
    const std::optional<std::size_t> usage =
        leadingNumber(readStart((directory + usage_file).c_str(), usage_text));
    if (limit && usage) {
      const std::size_t room = *limit > *usage ? *limit - *usage : 0;
      least = std::min(least.value_or(SIZE_MAX), room);
    }
    if (directory.size() <= cgroup.mount_point.size()) return least;
    directory.resize(std::max(directory.rfind('/'), cgroup.mount_point.size()));
  }
}

}  // namespace

std::vector<CgroupDirectory> memoryCgroups(std::string_view self_cgroup,
                                           std::string_view mountinfo) {
  std::vector<CgroupDirectory> found;
  while (!mountinfo.empty()) {
    std::string_view line = takeLine(mountinfo);
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    for (int k = 0; k < 3; ++k) takeField(line, ' ');
    const std::string root = unescapedPath(takeField(line, ' '));
    std::string mount_point = unescapedPath(takeField(line, ' '));
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    line.remove_prefix(dash + 3);
    const std::string_view type = takeField(line, ' ');
    takeField(line, ' ');
    const std::string_view super_options = takeField(line, ' ');
    const bool v2 = type == "cgroup2";
    if (!v2 && !(type == "cgroup" && listHolds(super_options, "memory"))) continue;
    while (mount_point.size() > 1 && mount_point.ends_with('/')) mount_point.pop_back();
    // The process's own cgroup in that hierarchy: "0::PATH" for v2, "N:...memory...:PATH" for v1.
    std::string_view lines = self_cgroup;
    while (!lines.empty()) {
      std::string_view entry = takeLine(lines);
      takeField(entry, ':');
      const std::string_view controllers = takeField(entry, ':');
      if (v2 ? !controllers.empty() : !listHolds(controllers, "memory")) continue;
      // The mount shows the hierarchy from `root` on; a cgroup outside it cannot be reached.
      std::string_view inside = root;
      while (inside.ends_with('/')) inside.remove_suffix(1);
      std::string_view below = entry;
      if (!below.starts_with(inside)) continue;
      below.remove_prefix(inside.size());
      while (below.ends_with('/')) below.remove_suffix(1);
      if (!below.empty() && !below.starts_with('/')) continue;
      found.push_back({(mount_point == "/" ? "" : mount_point) + std::string(below),
                       mount_point == "/" ? "" : mount_point, v2});
    }
  }
  return found;
}

std::optional<std::size_t> cgroupAvailableBytes(std::string_view self_cgroup,
                                                std::string_view mountinfo) {
  std::optional<std::size_t> least;
  for (const CgroupDirectory& cgroup : memoryCgroups(self_cgroup, mountinfo)) {
    if (const std::optional<std::size_t> room = roomUpTo(cgroup)) {
      least = std::min(least.value_or(SIZE_MAX), *room);
    }
  }
  return least;
}

std::optional<std::size_t> meminfoAvailableBytes(std::string_view meminfo) {
  const std::optional<std::size_t> available = meminfoBytes(meminfo, "MemAvailable");
  if (!available) return std::nullopt;
  return saturatingAdd(*available, meminfoBytes(meminfo, "SwapFree").value_or(0));
}

std::size_t availableMemoryBytes(const MemorySources& sources) {
  char buffer[16384];
  const std::optional<std::size_t> system =
      meminfoAvailableBytes(readStart(sources.meminfo, buffer));
  const std::optional<std::size_t> cgroup =
      cgroupAvailableBytes(readAll(sources.self_cgroup), readAll(sources.mountinfo));
  const std::size_t address_space = sources.address_space ? addressSpaceRoom() : SIZE_MAX;
  return std::min({system.value_or(SIZE_MAX), cgroup.value_or(SIZE_MAX), address_space});
}

std::size_t availableMemoryBytes() {
  return availableMemoryBytes(MemorySources{});
}

void requireMemory(std::size_t bytes) {
  if (bytes > availableMemoryBytes()) outOfMemory();
  ::operator delete(::operator new(bytes));
}

void MemoryWatch::makeRoom(std::size_t bytes) {
  if (source_ == nullptr) {
    look(bytes);
    return;
  }
  // A slice beyond the need, so that the next few walks need not ask again.
  const std::size_t grant = saturatingAdd(bytes - allowed_, kGrantBytes);
  const std::scoped_lock lock(*source_lock_);
  source_->take(grant);
  allowed_ += grant;
}

void MemoryWatch::returnRoom(std::size_t bytes) {
  const std::scoped_lock lock(*source_lock_);
  source_->give(bytes);
  allowed_ -= bytes;
}

void MemoryWatch::settle() {
  if (source_ != nullptr) returnRoom(allowed_);
}

void MemoryWatch::look(std::size_t bytes) {
  ++looks_;
  const std::size_t available = probe_ != nullptr ? probe_() : availableMemoryBytes();
  if (bytes > available) outOfMemory();
  stretch_ = std::max(bytes, std::min(available / 2, kMostBetweenLooks));
  allowed_ = held_ + stretch_;
}

}  // namespace turtles
