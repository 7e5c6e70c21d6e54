#include "outputs/output_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "checkpoints/digest.hpp"
#include "running/stop_request.hpp"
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

// How long a wait for a FIFO's reader sleeps between two looks.
constexpr auto kFifoPoll = std::chrono::milliseconds(10);

// The name that a new file of `path` gets: where its chain of symbolic links ends.
fs::path newFileName(const std::string& path) {
  return linkEnd(path).name;
}

// Opens a FIFO for writing once a reader has it open, as a blocking open would; but a stop asked
// for meanwhile ends the wait (-1, errno EINTR), since nothing else would: the wait may last
// for ever.
int openFifo(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO) return -1;
    if (stopRequest() != 0) {
      errno = EINTR;
      return -1;
    }
    std::this_thread::sleep_for(kFifoPoll);
  }
}

FileId idOf(const struct stat& status) {
  return {status.st_dev, status.st_ino};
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

LinkEnd linkEnd(const std::string& path) {
  LinkEnd end;
  std::error_code error;
  fs::path name = fs::absolute(path, error).lexically_normal();
  for (int k = 0; k < kMaxLinks; ++k) {
    if (!fs::is_symlink(fs::symlink_status(name, error))) break;
    // A descriptor's link names the open file, which may have no name at all (a pipe).
    if (name.string().starts_with("/proc/")) {
      end.descriptor = true;
      break;
    }
    const fs::path target = fs::read_symlink(name, error);
    if (error) break;
    name = (target.is_absolute() ? target : name.parent_path() / target).lexically_normal();
  }
  end.name = name;
  return end;
}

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
  struct stat named {};
  const bool fifo = ::stat(path_.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
  fd_ = fifo ? openFifo(path_) : ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  // The stop ends the run before its first generation, which never writes here.
  if (fifo && fd_ < 0 && errno == EINTR) {
    openRowBuffer();
    return;
  }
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
    id_ = idOf(status);
    if (regular_) {
      lockForWriting(fd_, path_);
      clear_earlier_ = status.st_size > 0;
      tail_known_ = true;
      tail_.reserve(kTailBytes);
    }
    openRowBuffer();
  } catch (const Failure&) {
    release();
    throw;
  }
}

OutputFile::OutputFile(std::string path, Reopen) : path_(std::move(path)) {
  // Read as well: its last bytes tell whether it is the file that the run wrote.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) raiseCannotOpen(path_, errnoMessage(errno));
  owned_ = true;
}

namespace {

// The bytes of a file from `from` to `to`.
std::string bytesOf(int fd, std::int64_t from, std::int64_t to, const std::string& path) {
  std::string bytes(static_cast<std::size_t>(to - from), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t read = ::pread(fd, bytes.data() + got, bytes.size() - got,
                                 static_cast<off_t>(from + static_cast<std::int64_t>(got)));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) {
      raise(FailureKind::IOError, "cannot read: " + path + " (" +
                                      (read < 0 ? errnoMessage(errno) : "it ends early") + ")");
    }
    got += static_cast<std::size_t>(read);
  }
  return bytes;
}

[[noreturn]] void raiseNotTheFile(const std::string& path, const std::string& why) {
  raise(FailureKind::IOError,
        path + " is not the file that the run wrote: " + why + "; nothing was changed");
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::reopenForAppend(std::string path,
                                                        const RecordedFile& recorded) {
  std::unique_ptr<OutputFile> file(new OutputFile(std::move(path), Reopen{}));
  const std::string& name = file->path_;
  struct stat status {};
  if (::fstat(file->fd_, &status) != 0) raiseCannotOpen(name, errnoMessage(errno));
  if (!S_ISREG(status.st_mode)) raiseCannotOpen(name, "not a regular file");
  ::fcntl(file->fd_, F_SETFL, ::fcntl(file->fd_, F_GETFL) & ~O_NONBLOCK);
  file->regular_ = true;
  file->id_ = idOf(status);
  lockForWriting(file->fd_, name);
  if (status.st_size < recorded.length) {
    raise(FailureKind::IOError, name + " holds " + std::to_string(status.st_size) +
                                    " bytes, fewer than the " + std::to_string(recorded.length) +
                                    " that the run wrote");
  }
  if (recorded.id && *recorded.id != file->id_) {
    raiseNotTheFile(name, "it was replaced by another file since the checkpoint");
  }
  if (!recorded.tail_sha256.empty()) {
    const std::int64_t from = std::max<std::int64_t>(0, recorded.length - kTailBytes);
    if (hexOf(sha256(bytesOf(file->fd_, from, recorded.length, name))) != recorded.tail_sha256) {
      raiseNotTheFile(name, "its bytes up to the checkpoint's length differ from those recorded");
    }
  }
  // The writes go on after the recorded bytes; what follows them is cut off with the first row,
  // once the resume can no longer fail before its first generation.
  file->length_ = recorded.cut_to;
  file->clear_earlier_ = status.st_size != recorded.cut_to;
  if (::lseek(file->fd_, recorded.cut_to, SEEK_SET) < 0) file->raiseWriteError(errno);
  file->tail_ = bytesOf(file->fd_, std::max<std::int64_t>(0, recorded.cut_to - kTailBytes),
                        recorded.cut_to, name);
  file->tail_.reserve(kTailBytes);
  file->tail_known_ = true;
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
  if (const Compression compression = compressionOf(path_); compression != Compression::None) {
    compressor_ = std::make_unique<RowCompressor>(compression);
  }
}

void OutputFile::raiseWriteError(int error_number) const {
  raise(FailureKind::IOError,
        "cannot write: " + shownName(path_) + " (" + errnoMessage(error_number) + ")");
}

void OutputFile::clearEarlier() {
  if (!clear_earlier_) return;
  if (::ftruncate(fd_, length_) != 0) raiseWriteError(errno);
  clear_earlier_ = false;
}

void OutputFile::noteWritten(const char* text, std::size_t size) {
  if (!tail_known_) return;
  constexpr auto kTail = static_cast<std::size_t>(kTailBytes);
  // Within the capacity reserved at the start: keeping the tail allocates nothing.
  if (size >= kTail) {
    tail_.assign(text + (size - kTail), kTail);
    return;
  }
  if (tail_.size() + size > kTail) tail_.erase(0, tail_.size() + size - kTail);
  tail_.append(text, size);
}

std::string OutputFile::tailSha256() const {
  return tail_known_ ? hexOf(sha256(tail_)) : std::string();
}

void OutputFile::writeRow() {
  // An empty piece raises the error of anything the row's stream failed to take.
  row_->piece("");
  if (std::fflush(row_stream_) != 0) raise(FailureKind::IOError, errnoMessage(errno));
  if (fd_ < 0) raise(FailureKind::Defect, "a row for an output left unopened: " + path_);
  clearEarlier();
  // An empty row writes nothing, compressed or not: the file's rows stay whole members.
  std::string_view bytes(row_text_, row_size_);
  if (compressor_ && row_size_ > 0) bytes = compressor_->compress(bytes);
  const char* text = bytes.data();
  std::size_t left = bytes.size();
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
  length_ += static_cast<std::int64_t>(bytes.size());
  noteWritten(bytes.data(), bytes.size());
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
  // Cut back, its last bytes are no longer those kept.
  if (length != length_) tail_known_ = false;
  length_ = length;
  clear_earlier_ = false;
}

}  // namespace turtles::lab
