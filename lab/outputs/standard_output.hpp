// The companion's standard output, whose write errors a command reports before it ends.
#pragma once

#include <string_view>

namespace turtles::lab {

// Flushes standard output; raises IOError, naming `what` was written, when a write failed.
void flushStandardOutput(std::string_view what);

}  // namespace turtles::lab
