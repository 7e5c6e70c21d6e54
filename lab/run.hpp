// `turtles-lab run`: generations without pauses, with statistics, best turtles and reports.
#pragma once

#include <CLI/CLI.hpp>

namespace turtles::lab {

// The check of a --seed option: a seed as turtles reads its argument; the failure's message
// becomes the usage error's.
CLI::Validator seedValidator();

// Adds the `run` subcommand to the command line.
void addRunCommand(CLI::App& app);

}  // namespace turtles::lab
