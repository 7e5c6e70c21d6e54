#include "text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "json.hpp"
#include "runtime/memory.hpp"

namespace turtles {

namespace {

// Whether a file of this type holds text that a read comes to the end of: a regular file, or a
// FIFO whose writer closes it. A device or a socket is no file of text, nor is a directory.
bool holdsText(mode_t mode) {
  return S_ISREG(mode) || S_ISFIFO(mode);
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor openTextFile(const std::string& path, struct stat& status) {
  // A device is refused before it is opened: opening one may wait or act.
  if (::stat(path.c_str(), &status) == 0 && !holdsText(status.st_mode)) {
    errno = 0;
    return FileDescriptor(-1);
  }
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return file;
  if (::fstat(file.get(), &status) != 0) return FileDescriptor(-1);
  if (!holdsText(status.st_mode)) {
    errno = 0;
    return FileDescriptor(-1);
  }
  return file;
}

std::size_t textLimit() {
  constexpr std::size_t kReaderSlack = std::size_t{1} << 20;
  constexpr std::size_t kAlwaysRead = std::size_t{1} << 16;
  const std::size_t available = availableMemoryBytes();
  const std::size_t room = available > kReaderSlack ? available - kReaderSlack : 0;
  return std::max(kAlwaysRead, room / (1 + kJsonFieldsBytesPerTextByte));
}

}  // namespace turtles
