#include "checkpoints/replaced_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "checkpoints/descriptor.hpp"
#include "outputs/output_file.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      throw std::system_error(errno, std::generic_category());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

const char* nameOf(ReplacedFile::Kind kind) {
  return kind == ReplacedFile::Kind::Checkpoint ? "checkpoint" : "manifest";
}

// Whether a path is written in place rather than replaced: it leads to a descriptor's file or to
// anything but a regular file.
bool writtenInPlace(const LinkEnd& end) {
  struct stat status {};
  return end.descriptor || (::stat(end.name.c_str(), &status) == 0 && !S_ISREG(status.st_mode));
}

std::string temporaryName(const std::filesystem::path& target) {
  return target.string() + ".tmp";
}

bool sameFile(int fd, const struct stat& other) {
  struct stat mine {};
  return fd >= 0 && ::fstat(fd, &mine) == 0 && mine.st_dev == other.st_dev &&
         mine.st_ino == other.st_ino;
}

}  // namespace

std::optional<std::string> ReplacedFile::temporaryOf(const std::string& path, Kind kind) {
  const LinkEnd end = linkEnd(path);
  // A checkpoint that is no file is refused, and a manifest that is none has no temporary.
  if (kind == Kind::Manifest && writtenInPlace(end)) return std::nullopt;
  return temporaryName(end.name);
}

void ReplacedFile::raiseWriteFailure(const std::string& what, int error_number) const {
  raise(FailureKind::IOError, std::string("cannot write the ") + nameOf(kind_) + " " + path_ +
                                  ": " + what + " (" + errnoMessage(error_number) + ")");
}

ReplacedFile::ReplacedFile(std::string path, Kind kind) : path_(std::move(path)), kind_(kind) {
  const LinkEnd end = linkEnd(path_);
  target_ = end.name;
  if (writtenInPlace(end)) {
    if (kind_ == Kind::Checkpoint) {
      raise(FailureKind::IOError, "cannot write the checkpoint " + path_ +
                                      ": it is not a regular file (a checkpoint must be a file)");
    }
    in_place_ = true;
    if (::access(path_.c_str(), W_OK) != 0) raiseWriteFailure("cannot write it", errno);
    return;
  }
  const std::string directory = target_.parent_path().string();
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    raiseWriteFailure("cannot write in " + directory, errno);
  }
  held_ = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (held_ < 0 && errno == EACCES) held_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  if (held_ < 0 && errno != ENOENT) raiseWriteFailure("cannot open it", errno);
  if (held_ >= 0 && ::flock(held_, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    ::close(held_);
    held_ = -1;
    if (error_number == EWOULDBLOCK) {
      raise(FailureKind::IOError, "cannot open: " + path_ + " (another turtles-lab is writing it)");
    }
    raiseWriteFailure("cannot lock it", error_number);
  }
  ::unlink(temporaryName(target_).c_str());
}

ReplacedFile::~ReplacedFile() {
  if (held_ >= 0) ::close(held_);
}

void ReplacedFile::writeInPlace(std::string_view bytes) {
  Descriptor file;
  file.fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (file.fd < 0) raiseWriteFailure("cannot open it", errno);
  struct stat status {};
  // A regular file reached through a descriptor's link (standard output sent to a file) holds
  // one manifest, the last.
  if (::fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(file.fd, 0) != 0) {
    raiseWriteFailure("ftruncate", errno);
  }
  try {
    writeAll(file.fd, bytes);
  } catch (const std::system_error& error) {
    raiseWriteFailure("write", error.code().value());
  }
}

void ReplacedFile::write(std::string_view bytes) {
  if (in_place_) {
    writeInPlace(bytes);
    return;
  }
  const std::string directory = target_.parent_path().string();
  const std::string temporary = temporaryName(target_);
  Descriptor file;
  // An unnamed file vanishes with the process that is killed while writing it; it gets the
  // temporary name only for the moment before the rename.
  file.fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  const bool unnamed = file.fd >= 0;
  if (!unnamed) {
    file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file.fd < 0) raiseWriteFailure("cannot create " + temporary, errno);
  }
  try {
    try {
      writeAll(file.fd, bytes);
    } catch (const std::system_error& error) {
      raiseWriteFailure("write", error.code().value());
    }
    if (::fsync(file.fd) != 0) raiseWriteFailure("fsync", errno);
    // The new version is locked before it takes the name, so that the name never leads to an
    // unlocked file while the run lasts.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) raiseWriteFailure("cannot lock it", errno);
    struct stat named {};
    if (::lstat(target_.c_str(), &named) == 0 && !sameFile(held_, named)) {
      // Another file took the name since the last write: replaced only when no one writes it.
      if (!S_ISREG(named.st_mode)) {
        raiseWriteFailure("it is no longer a regular file", EEXIST);
      }
      Descriptor other;
      other.fd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (other.fd >= 0 && ::flock(other.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        raiseWriteFailure("another turtles-lab is writing it", EWOULDBLOCK);
      }
    }
    if (unnamed) {
      // A temporary left by a process killed between the link and the rename goes first.
      ::unlink(temporary.c_str());
      const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        raiseWriteFailure("cannot link " + temporary, errno);
      }
    }
    if (::rename(temporary.c_str(), target_.c_str()) != 0) {
      raiseWriteFailure("cannot rename " + temporary, errno);
    }
  } catch (const Failure&) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (held_ >= 0) ::close(held_);
  held_ = file.release();
  Descriptor dir;
  dir.fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0 || ::fsync(dir.fd) != 0) raiseWriteFailure("fsync of " + directory, errno);
}

}  // namespace turtles::lab
