#include "output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "runtime/failure.hpp"

namespace turtles::lab {

std::string temporaryPath(const std::string& path) {
  return path + ".tmp";
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  if (path_ == "-") {
    stream_ = stdout;
  } else {
    temporary_ = temporaryPath(path_);
    stream_ = std::fopen(temporary_.c_str(), "wb");
    if (stream_ == nullptr) {
      raise(FailureKind::IOError, "cannot open: " + temporary_ + " (" + errnoMessage(errno) + ")");
    }
  }
  out_ = std::make_unique<Output>(stream_);
}

OutputFile::~OutputFile() {
  if (temporary_.empty()) return;
  if (stream_ != nullptr) std::fclose(stream_);
  std::remove(temporary_.c_str());
}

void OutputFile::commit() {
  // An empty piece raises the error of any earlier failed write.
  out_->piece("");
  if (std::fflush(stream_) != 0) raise(FailureKind::IOError, errnoMessage(errno));
  if (temporary_.empty()) return;
  std::FILE* stream = std::exchange(stream_, nullptr);
  if (std::fclose(stream) != 0) raise(FailureKind::IOError, errnoMessage(errno));
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    raise(FailureKind::IOError,
          "cannot rename " + temporary_ + " to " + path_ + " (" + errnoMessage(errno) + ")");
  }
  temporary_.clear();
}

}  // namespace turtles::lab
