#include "standard_output.hpp"

#include <cerrno>
#include <iostream>
#include <string>

#include "runtime/failure.hpp"

namespace turtles::lab {

void flushStandardOutput(std::string_view what) {
  std::cout.flush();
  if (!std::cout) {
    // A reader that has gone ends the command as it ends a filter; the stream keeps no error
    // number, but the failed write left it in errno.
    if (errno == EPIPE) raise(FailureKind::IOError, errnoMessage(EPIPE));
    raise(FailureKind::IOError, "cannot write the " + std::string(what) + " to standard output");
  }
}

}  // namespace turtles::lab
