// `turtles-lab resume`: a run that a checkpoint left, continued or extended.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace turtles::lab {

// Adds the `resume` subcommand to the command line; `command_line` is the program's, as typed.
void addResumeCommand(CLI::App& app, const std::vector<std::string>& command_line);

}  // namespace turtles::lab
