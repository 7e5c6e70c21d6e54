// Files of text under one set of rules, for input.json and for every file the companion reads:
// a regular file or a FIFO, never a device, a socket or a directory, and no more text than the
// memory the system can give would hold.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <utility>

namespace turtles {

// Closes the descriptor on every way out, failures included.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }
  // Hands the descriptor over to a new owner.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The file at `path` opened for reading, or -1 when it cannot be opened (errno says why) or holds
// no text (errno is 0). `status` receives the open file's type and size.
FileDescriptor openTextFile(const std::string& path, struct stat& status);

// The most bytes of text that may be read: the memory that the system can give, shared between
// the text and what the reader keeps of it, less a little for the reader's own needs. A short
// text is always read: memory too scarce for it ends as "out of memory" at the first allocation.
std::size_t textLimit();

}  // namespace turtles
