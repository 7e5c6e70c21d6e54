// `turtles-lab replay`: a checkpoint's population carried on with a fresh random stream, into new
// outputs: one fork of a replay experiment.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "checkpoints/checkpoint.hpp"
#include "driver.hpp"

namespace turtles::lab {

// The run that a checkpoint holds, its random source then seeded afresh from `seed` as turtles
// seeds it at start-up: the fork's draws from the checkpoint's generation on. The map stays the
// checkpoint's.
RunState forkRun(const LoadedCheckpoint& checkpoint, std::int64_t seed);

// Adds the `replay` subcommand to the command line; `command_line` is the program's, as typed.
void addReplayCommand(CLI::App& app, const std::vector<std::string>& command_line);

}  // namespace turtles::lab
