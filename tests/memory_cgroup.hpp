// A memory cgroup that a test makes below the test's own, so that what runs in it is bound by a
// limit of the test's choosing and by every limit above, and that goes with the test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/memory.hpp"

namespace turtles::testing {

class MemoryCgroup {
 public:
  // A cgroup whose memory is limited to `bytes`; where none can be made, made() is false and
  // whyNot() says why.
  explicit MemoryCgroup(std::size_t bytes) {
    for (const CgroupDirectory& parent :
         memoryCgroups(fileText("/proc/self/cgroup"), fileText("/proc/self/mountinfo"))) {
      const std::string directory = parent.path + "/turtles-test-" + std::to_string(::getpid()) +
                                    "-" + std::to_string(counter()++);
      if (::mkdir(directory.c_str(), 0755) != 0) {
        why_ += "cannot make " + directory + ": " + std::strerror(errno) + "; ";
        continue;
      }
      const char* limit_file = parent.v2 ? "/memory.max" : "/memory.limit_in_bytes";
      if (parent.v2 && !exists(directory + limit_file)) {
        // The parent has to hand the memory controller down first.
        writeFile(parent.path + "/cgroup.subtree_control", "+memory");
      }
      if (!writeFile(directory + limit_file, std::to_string(bytes))) {
        why_ += "cannot limit " + directory + ": " + std::strerror(errno) + "; ";
        ::rmdir(directory.c_str());
        continue;
      }
      directory_ = directory;
      return;
    }
    if (why_.empty()) why_ = "no memory cgroup hierarchy is mounted";
  }

  ~MemoryCgroup() {
    if (directory_.empty()) return;
    // The kernel lets a cgroup go once the last process in it has been reaped, which may take a
    // moment after the test's wait.
    for (int attempt = 0; attempt < 200 && ::rmdir(directory_.c_str()) != 0 && errno == EBUSY;
         ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;

  bool made() const { return !directory_.empty(); }
  const std::string& whyNot() const { return why_; }
  // The file that a process writes its id into to join the cgroup.
  std::string procsFile() const { return directory_ + "/cgroup.procs"; }

  // Moves the calling process into the cgroup; false when it cannot.
  bool join() const { return writeFile(procsFile(), std::to_string(::getpid())); }

 private:
  static int& counter() {
    static int count = 0;
    return count;
  }
  static std::string fileText(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
  static bool writeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
  }

  std::string directory_;
  std::string why_;
};

}  // namespace turtles::testing
