// The memory that the system can still give this process, and a watch over what a run takes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace turtles {

// Sizes in bytes that saturate at SIZE_MAX, more than any machine has, instead of wrapping.
inline std::size_t saturatingAdd(std::size_t a, std::size_t b) {
  std::size_t sum;
  return __builtin_add_overflow(a, b, &sum) ? SIZE_MAX : sum;
}

inline std::size_t saturatingProduct(std::size_t a, std::size_t b) {
  std::size_t product;
  return __builtin_mul_overflow(a, b, &product) ? SIZE_MAX : product;
}

// Where the figures of availableMemoryBytes come from: the kernel's files, or a test's.
struct MemorySources {
  const char* meminfo = "/proc/meminfo";
  const char* self_cgroup = "/proc/self/cgroup";
  const char* mountinfo = "/proc/self/mountinfo";
  bool address_space = true;  // whether RLIMIT_AS binds
};

// The bytes of memory that the process can still take: the least of what the system has to give
// (MemAvailable plus SwapFree), the room left in the process's memory cgroup and in each one above
// it, and the room left under the process's address-space limit (RLIMIT_AS less the address space
// the process already takes). A bound that cannot be known is left out; SIZE_MAX when none can.
std::size_t availableMemoryBytes(const MemorySources& sources);
std::size_t availableMemoryBytes();

// Ends the run with "out of memory" (outOfMemory) unless the system can give `bytes` more. The
// system hands out pages lazily and kills a process that touches more than it has, so what it
// reports as available is the first test; a single request for the whole size, which fails at
// once when it can never be served, is the second. For a large allocation made once, which a
// MemoryWatch need not follow.
void requireMemory(std::size_t bytes);

// MemAvailable plus SwapFree of a /proc/meminfo text, in bytes; nothing without MemAvailable.
std::optional<std::size_t> meminfoAvailableBytes(std::string_view meminfo);

// A memory cgroup of the process: its directory, and the mount point of its hierarchy, above which
// no cgroup can be seen.
struct CgroupDirectory {
  std::string path;
  std::string mount_point;  // empty for a hierarchy mounted at /
  bool v2 = false;
};

// The process's memory cgroups, v2 and v1, that a /proc/self/cgroup text names and the mounts of a
// /proc/self/mountinfo text show.
std::vector<CgroupDirectory> memoryCgroups(std::string_view self_cgroup,
                                           std::string_view mountinfo);

// The least room, limit less usage, of the memory cgroup that a /proc/self/cgroup text names and of
// each cgroup above it, under the mount points that a /proc/self/mountinfo text gives: cgroup v2's
// memory.max and memory.current, v1's memory.limit_in_bytes and memory.usage_in_bytes. Nothing
// when no limit can be read.
std::optional<std::size_t> cgroupAvailableBytes(std::string_view self_cgroup,
                                                std::string_view mountinfo);

// Follows the bytes that a run's walks hold, and ends the run with "out of memory" before they
// grow past what the system can give: the system hands out pages lazily, and would kill a process
// that touched more than it has without a word. The system is looked at only when the walks
// would grow past what the last look allowed, the lesser of half of what it found and
// kMostBetweenLooks, so a run whose walks keep their size looks no more, and one that grows looks
// the more often the less is left. A run ends only when its next growth cannot be had.
//
// While several threads make the walks of one run, each follows its own through a watch of its
// own that draws on the run's: it is granted room in slices of kGrantBytes, which its walks take
// and give back on that thread alone, so the threads meet, under a lock, only when a slice is
// spent or too much is given back. Between grants the run's watch counts the unspent room as held;
// once every thread's watch has settled, it holds exactly what the walks hold.
class MemoryWatch {
 public:
  using Probe = std::size_t (*)();
  static constexpr std::size_t kMostBetweenLooks = std::size_t{64} << 20;
  // The room a thread's watch is granted at a time, beyond what it asks for.
  static constexpr std::size_t kGrantBytes = std::size_t{256} << 10;

  // A watch that looks with `probe`, availableMemoryBytes unless a test gives another.
  explicit MemoryWatch(Probe probe = nullptr) : probe_(probe) {}

  // A watch for one thread that draws its room on `source`, the run's watch, holding `lock` while
  // it does so that the threads' watches may draw on it at once. `source` and `lock` outlive it.
  MemoryWatch(MemoryWatch& source, std::mutex& lock) : source_(&source), source_lock_(&lock) {}

  // Before the walks take up to `bytes` more: ends the run with "out of memory" when a look finds
  // that the system cannot give them.
  void expect(std::size_t bytes) {
    if (bytes > allowed_ - held_) [[unlikely]] {
      makeRoom(bytes);
    }
  }

  // The walks took `bytes` more, which expect allowed.
  void take(std::size_t bytes) {
    expect(bytes);
    if (source_ != nullptr) {
      allowed_ -= bytes;
      return;
    }
    held_ += bytes;
  }

  // The walks gave up `bytes`.
  void give(std::size_t bytes) {
    if (source_ != nullptr) {
      // What was given up stays granted, up to two slices.
      allowed_ += bytes;
      if (allowed_ > 2 * kGrantBytes) [[unlikely]] {
        returnRoom(allowed_ - kGrantBytes);
      }
      return;
    }
    held_ -= std::min(bytes, held_);
    // What was given up can be taken again without a look, but no more than a look allows.
    allowed_ = std::min(allowed_, held_ + stretch_);
  }

  // The walks went from `before` bytes to `after`, growing by no more than expect allowed.
  void changed(std::size_t before, std::size_t after) {
    if (after >= before) {
      take(after - before);
    } else {
      give(before - after);
    }
  }

  // A thread's watch gives back to the run's all the room that it was granted and that its walks
  // did not take, so that the run's watch holds just what the walks hold. Called while no other
  // thread's watch draws on the run's, or with them all settling in turn.
  void settle();

  // The bytes that the walks hold, and (until the threads' watches settle) the room granted to
  // those; a thread's watch holds nothing itself.
  std::size_t held() const { return held_; }
  std::uint64_t looks() const { return looks_; }

 private:
  // Makes room for `bytes` more: a look, or a further grant.
  void makeRoom(std::size_t bytes);
  void look(std::size_t bytes);
  // Gives `bytes` of granted room back to the source.
  void returnRoom(std::size_t bytes);

  Probe probe_ = nullptr;
  // A thread's watch: the run's watch that it draws on, and the lock held while it does.
  MemoryWatch* source_ = nullptr;
  std::mutex* source_lock_ = nullptr;
  // What the walks hold, and what they may grow to without a look; never below held_. A thread's
  // watch holds none (held_ stays 0), and allowed_ is the room granted to it and not yet taken.
  std::size_t held_ = 0;
  std::size_t allowed_ = 0;
  std::size_t stretch_ = 0;  // how far the last look let held_ grow
  std::uint64_t looks_ = 0;
};

}  // namespace turtles
