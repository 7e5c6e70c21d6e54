#include "output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

[[noreturn]] void raiseCannotOpen(const std::string& path, int error_number) {
  raise(FailureKind::IOError, "cannot open: " + path + " (" + errnoMessage(error_number) + ")");
}

}  // namespace

std::string temporaryPath(const std::string& path) {
  return path + ".tmp";
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  if (path_ == "-") {
    stream_ = stdout;
  } else {
    // A device or a pipe (/dev/stdout, /dev/null, a FIFO) is written as it is: it cannot be
    // renamed onto, and holds nothing that a failed run could spoil.
    std::error_code error;
    const auto status = std::filesystem::status(path_, error);
    const bool special = !error && std::filesystem::exists(status) &&
                         !std::filesystem::is_regular_file(status);
    if (!special) temporary_ = temporaryPath(path_);
    const std::string& name = special ? path_ : temporary_;
    stream_ = std::fopen(name.c_str(), "wb");
    if (stream_ == nullptr) raiseCannotOpen(name, errno);
    owned_ = true;
  }
  out_ = std::make_unique<Output>(stream_);
}

OutputFile::~OutputFile() {
  if (owned_ && stream_ != nullptr) std::fclose(stream_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

void OutputFile::commit() {
  // An empty piece raises the error of any earlier failed write.
  out_->piece("");
  if (std::fflush(stream_) != 0) raise(FailureKind::IOError, errnoMessage(errno));
  if (!owned_) return;
  std::FILE* stream = std::exchange(stream_, nullptr);
  if (std::fclose(stream) != 0) raise(FailureKind::IOError, errnoMessage(errno));
  if (temporary_.empty()) return;
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    raise(FailureKind::IOError, "cannot rename " + temporary_ + " to " + path_ + " (" +
                                    errnoMessage(errno) + ")");
  }
  temporary_.clear();
}

}  // namespace turtles::lab
