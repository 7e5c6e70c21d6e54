#include "output_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "runtime/failure.hpp"

namespace turtles::lab {

namespace fs = std::filesystem;

namespace {

// Symbolic links are followed this far, as the kernel follows them.
constexpr int kMaxLinks = 40;

[[noreturn]] void raiseCannotOpen(const std::string& path, const std::string& why) {
  raise(FailureKind::IOError, "cannot open: " + path + " (" + why + ")");
}

std::string shownName(const std::string& path) {
  return path == "-" ? "standard output" : path;
}

std::string identityOf(const struct stat& status) {
  return "file " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The name that a new file of `path` gets: where its chain of symbolic links ends.
fs::path newFileName(const std::string& path) {
  fs::path name = path;
  for (int k = 0; k < kMaxLinks; ++k) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(name, error))) break;
    const fs::path target = fs::read_symlink(name, error);
    if (error) break;
    name = target.is_absolute() ? target : name.parent_path() / target;
  }
  return name;
}

// Takes the advisory lock that keeps a second turtles-lab from writing the same file.
void lockForWriting(int fd, const std::string& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    raiseCannotOpen(
        path, errno == EWOULDBLOCK ? "another turtles-lab is writing it" : errnoMessage(errno));
  }
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string outputIdentity(const std::string& path) {
  struct stat status {};
  if (path == "-") return ::fstat(STDOUT_FILENO, &status) == 0 ? identityOf(status) : path;
  if (::stat(path.c_str(), &status) == 0) return identityOf(status);
  std::error_code error;
  const fs::path name = fs::absolute(newFileName(path), error);
  const fs::path canonical = fs::weakly_canonical(name, error);
  return "new " + (error ? name : canonical).string();
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  if (path_ == "-") {
    fd_ = STDOUT_FILENO;
    openRowBuffer();
    return;
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0 && errno == ENOENT) {
    // A new name, or a link to one. O_EXCL makes sure that the file removed after a run without
    // rows is the one made here.
    const fs::path name = newFileName(path_);
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ >= 0) created_ = name.string();
  }
  if (fd_ < 0) raiseCannotOpen(path_, errnoMessage(errno));
  owned_ = true;
  try {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) raiseCannotOpen(path_, errnoMessage(errno));
    regular_ = S_ISREG(status.st_mode);
    if (regular_) {
      lockForWriting(fd_, path_);
      clear_earlier_ = status.st_size > 0;
    }
    openRowBuffer();
  } catch (const Failure&) {
    release();
    throw;
  }
}

OutputFile::OutputFile(std::string path, Reopen) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) raiseCannotOpen(path_, errnoMessage(errno));
  owned_ = true;
  regular_ = true;
}

std::unique_ptr<OutputFile> OutputFile::reopenForAppend(std::string path, std::int64_t length) {
  std::unique_ptr<OutputFile> file(new OutputFile(std::move(path), Reopen{}));
  struct stat status {};
  if (::fstat(file->fd_, &status) != 0) raiseCannotOpen(file->path_, errnoMessage(errno));
  if (!S_ISREG(status.st_mode)) raiseCannotOpen(file->path_, "not a regular file");
  lockForWriting(file->fd_, file->path_);
  if (status.st_size < length) {
    raise(FailureKind::IOError, file->path_ + " holds " + std::to_string(status.st_size) +
                                    " bytes, fewer than the " + std::to_string(length) +
                                    " that the run wrote");
  }
  file->length_ = status.st_size;
  file->truncate(length);
  // A file already of that length is not cut, and the writes still go after its end.
  if (::lseek(file->fd_, length, SEEK_SET) < 0) file->raiseWriteError(errno);
  file->openRowBuffer();
  return file;
}

OutputFile::~OutputFile() {
  release();
}

void OutputFile::release() {
  if (row_stream_ != nullptr) std::fclose(row_stream_);
  row_stream_ = nullptr;
  std::free(row_text_);
  row_text_ = nullptr;
  if (!owned_ || fd_ < 0) return;
  // Removed while still locked, and only if the name still leads to the file made here.
  struct stat mine {
  }, named{};
  if (!created_.empty() && length_ == 0 && ::fstat(fd_, &mine) == 0 &&
      ::lstat(created_.c_str(), &named) == 0 && sameFile(mine, named)) {
    ::unlink(created_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
}

void OutputFile::openRowBuffer() {
  row_stream_ = ::open_memstream(&row_text_, &row_size_);
  if (row_stream_ == nullptr) raise(FailureKind::IOError, errnoMessage(errno));
  row_ = std::make_unique<Output>(row_stream_);
}

void OutputFile::raiseWriteError(int error_number) const {
  raise(FailureKind::IOError,
        "cannot write: " + shownName(path_) + " (" + errnoMessage(error_number) + ")");
}

void OutputFile::clearEarlier() {
  if (!clear_earlier_) return;
  if (::ftruncate(fd_, 0) != 0) raiseWriteError(errno);
  clear_earlier_ = false;
}

void OutputFile::writeRow() {
  // An empty piece raises the error of anything the row's stream failed to take.
  row_->piece("");
  if (std::fflush(row_stream_) != 0) raise(FailureKind::IOError, errnoMessage(errno));
  clearEarlier();
  const char* text = row_text_;
  std::size_t left = row_size_;
  while (left > 0) {
    const ssize_t written = ::write(fd_, text, left);
    if (written > 0) {
      text += written;
      left -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    // A full disk may take part of a row before it refuses the rest: the part goes again.
    const int error_number = written < 0 ? errno : ENOSPC;
    if (regular_ && ::ftruncate(fd_, length_) == 0) ::lseek(fd_, length_, SEEK_SET);
    discardRow();
    raiseWriteError(error_number);
  }
  length_ += static_cast<std::int64_t>(row_size_);
  last_row_lines_ = std::count(row_text_, row_text_ + row_size_, '\n');
  discardRow();
}

void OutputFile::discardRow() {
  // The stream keeps its buffer: after the first rows, building one allocates nothing.
  std::fseek(row_stream_, 0, SEEK_SET);
}

void OutputFile::truncate(std::int64_t length) {
  if (length == length_ && !clear_earlier_) return;
  if (!regular_) raise(FailureKind::IOError, "cannot cut back: " + shownName(path_));
  if (::ftruncate(fd_, length) != 0 || ::lseek(fd_, length, SEEK_SET) < 0) {
    raiseWriteError(errno);
  }
  length_ = length;
  clear_earlier_ = false;
}

}  // namespace turtles::lab
