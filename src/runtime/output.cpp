#include "runtime/output.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/failure.hpp"

namespace turtles {

void Output::rememberError() {
  // The stream's error flag stays set once raised, so the first time it is seen right after a
  // call is the moment errno still belongs to the failed write.
  if (first_errno_ == 0 && std::ferror(stream_)) first_errno_ = errno;
}

void Output::raiseRememberedError() const {
  raise(FailureKind::IOError, errnoMessage(first_errno_));
}

void Output::line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream_);
  rememberError();
  std::fputc('\n', stream_);
  rememberError();
  std::fflush(stream_);
  rememberError();
}

void Output::piece(std::string_view text) {
  // A failed flush drops the buffered bytes, so writes after it succeed into an empty buffer;
  // only the stream's error flag still tells that output went missing.
  if (std::ferror(stream_)) raiseRememberedError();
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stream_);
  if (std::ferror(stream_)) {
    rememberError();
    raiseRememberedError();
  }
  if (written != text.size()) raise(FailureKind::IOError, "cannot write string to file");
}

Output& standardOutput() {
  static Output output(stdout);
  return output;
}

}  // namespace turtles
