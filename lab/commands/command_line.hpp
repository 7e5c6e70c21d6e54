// The command line of turtles-lab as a whole: parsing it, naming what a user mistyped, and how
// the process ends.
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace turtles::lab {

// Parses the command line and runs the chosen subcommand; the exit status. A usage error ends
// with its message; a failure with turtles' report (and the status of its kind), except a write
// to a pipe that nobody reads any more, which ends the process as it ends Unix filters: silently,
// by SIGPIPE.
int runCommandLine(CLI::App& app, int argc, const char* const* argv);

// After a parse that stopped with arguments left over, the message that names the first one the
// user mistyped (an unknown subcommand, or an option unknown to its command) with the closest
// name, if any is close; none when the leftovers are of another sort.
std::optional<std::string> unknownArgumentMessage(const CLI::App& app);

}  // namespace turtles::lab
