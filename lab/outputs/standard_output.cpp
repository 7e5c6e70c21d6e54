#include "outputs/standard_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

// Whether standard output is a pipe (or a socket) that nobody reads any more: poll says so with
// POLLERR however long ago the write failed and whatever errno has become since.
bool readerHasGone() {
  pollfd output{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0;
}

}  // namespace

void flushStandardOutput(std::string_view what) {
  std::cout.flush();
  if (!std::cout) {
    // A reader that has gone ends the command as it ends a filter. The stream keeps no error
    // number; the failed write left it in errno, but a later call may have replaced it.
    if (errno == EPIPE || readerHasGone()) raise(FailureKind::IOError, errnoMessage(EPIPE));
    raise(FailureKind::IOError, "cannot write the " + std::string(what) + " to standard output");
  }
}

}  // namespace turtles::lab
