// `turtles-lab outputs`: the table of a run's outputs, for a reader and for the scripts that pass
// outputs through to their runs.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace turtles::lab {

// The table as tab-separated lines under a header: option, suffix, written, on_resume, help.
std::string outputsTable();

// Registers the outputs command with the program's command line.
void addOutputsCommand(CLI::App& app);

}  // namespace turtles::lab
