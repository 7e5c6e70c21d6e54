// `turtles-lab run`: generations without pauses, with statistics, best turtles and reports.
#pragma once

#include <CLI/CLI.hpp>

namespace turtles::lab {

// Adds the `run` subcommand to the command line.
void addRunCommand(CLI::App& app);

}  // namespace turtles::lab
