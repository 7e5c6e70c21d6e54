#include "standard_output.hpp"

#include <iostream>
#include <string>

#include "runtime/failure.hpp"

namespace turtles::lab {

void flushStandardOutput(std::string_view what) {
  std::cout.flush();
  if (!std::cout) {
    raise(FailureKind::IOError, "cannot write the " + std::string(what) + " to standard output");
  }
}

}  // namespace turtles::lab
