// The command line of turtles-lab as a whole: parsing it, naming what a user mistyped, and how
// the process ends.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Of `names`, the one that `typed` is most probably a misspelling of: the closest (the first of
// equals) within one edit, or two when `typed` has eight letters or more besides its leading
// dashes (an edit inserts, deletes or replaces a character, or swaps two neighbours); else the
// first that `typed` begins; none if there is no such name, or `typed` has less than two letters.
std::optional<std::string> closestName(std::string_view typed,
                                       const std::vector<std::string>& names);

// Of `names`, which may not be empty, the one fewest edits away from `typed` (the first of
// equals), however many that is.
std::string_view nearestName(std::string_view typed, std::span<const std::string_view> names);

}  // namespace turtles::lab
