/*
 * Discards input through the next newline, raising failures for read errors and exhausted input.
 */
#include "runtime/line_reader.hpp"

#include <cerrno>

#include "runtime/failure.hpp"

namespace turtles {

void LineReader::skipLine() {
  bool read_any = false;
  for (;;) {
    const int c = std::getc(stream_);
    if (c == '\n') return;
    if (c != EOF) {
      read_any = true;
      continue;
    }
    if (std::ferror(stream_)) {
      const int error_number = errno;
      if (error_number == EINTR) {
        // The error flag is sticky: left set, it would make a later end of input pass for a read
        // error.
        std::clearerr(stream_);
        continue;
      }
      raise(FailureKind::IOError, errnoMessage(error_number));
    }
    // A final "ab" without newline returns here; only a call that reads nothing raises EOFError.
    if (read_any) return;
    raise(FailureKind::EOFError, "EOF reached");
  }
}

LineReader& standardInput() {
  static LineReader reader(stdin);
  return reader;
}

}  // namespace turtles
