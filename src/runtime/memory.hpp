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
class MemoryWatch {
 public:
  using Probe = std::size_t (*)();
  static constexpr std::size_t kMostBetweenLooks = std::size_t{64} << 20;

  // A watch that looks with `probe`, availableMemoryBytes unless a test gives another.
  explicit MemoryWatch(Probe probe = nullptr) : probe_(probe) {}

  // Has every operation hold `lock` while the runners of several threads share the watch, so
  // that the walks of a run are followed by one count whichever thread made them; nullptr when
  // one thread has it again.
  void lockWith(std::mutex* lock) { lock_ = lock; }

  // Before the walks take up to `bytes` more: ends the run with "out of memory" when a look finds
  // that the system cannot give them.
  void expect(std::size_t bytes) {
    const Hold hold(lock_);
    expectHeld(bytes);
  }

  // The walks took `bytes` more, which expect allowed.
  void take(std::size_t bytes) {
    const Hold hold(lock_);
    takeHeld(bytes);
  }

  // The walks gave up `bytes`.
  void give(std::size_t bytes) {
    const Hold hold(lock_);
    giveHeld(bytes);
  }

  // The walks went from `before` bytes to `after`, growing by no more than expect allowed.
  void changed(std::size_t before, std::size_t after) {
    const Hold hold(lock_);
    if (after >= before) {
      takeHeld(after - before);
    } else {
      giveHeld(before - after);
    }
  }

  std::size_t held() const {
    const Hold hold(lock_);
    return held_;
  }
  std::uint64_t looks() const {
    const Hold hold(lock_);
    return looks_;
  }

 private:
  // Holds `lock` while there is one: none while the watch has one thread.
  class Hold {
   public:
    explicit Hold(std::mutex* lock) : lock_(lock) {
      if (lock_ != nullptr) lock_->lock();
    }
    ~Hold() {
      if (lock_ != nullptr) lock_->unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    std::mutex* lock_;
  };

  // The operations, the lock held where there is one.
  void expectHeld(std::size_t bytes) {
    if (bytes > allowed_ - held_) [[unlikely]] {
      look(bytes);
    }
  }
  void takeHeld(std::size_t bytes) {
    expectHeld(bytes);
    held_ += bytes;
  }
  void giveHeld(std::size_t bytes) {
    held_ -= std::min(bytes, held_);
    // What was given up can be taken again without a look, but no more than a look allows.
    allowed_ = std::min(allowed_, held_ + stretch_);
  }
  void look(std::size_t bytes);

  Probe probe_;
  std::size_t held_ = 0;
  std::size_t allowed_ = 0;  // held_ may grow to this without a look; never below held_
  std::size_t stretch_ = 0;  // how far the last look let held_ grow
  std::uint64_t looks_ = 0;
  std::mutex* lock_ = nullptr;  // while shared between threads
};

}  // namespace turtles
