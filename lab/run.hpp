// `turtles-lab run`: generations without pauses, with statistics, best turtles and reports.
#pragma once

#include <CLI/CLI.hpp>

#include "runtime/failure.hpp"

namespace turtles::lab {

// The check of a --seed option: a seed as turtles reads its argument; the failure's message
// becomes the usage error's.
CLI::Validator seedValidator();

// The exit status of a run whose population died out: an outcome, told apart from a failure.
inline constexpr int kExtinctExitStatus = 3;

// The exit status of a failure: kExtinctExitStatus for an extinction, 1 for any other.
int exitStatusOf(const Failure& failure);

// Adds the `run` subcommand to the command line.
void addRunCommand(CLI::App& app);

}  // namespace turtles::lab
