// `turtles-lab run`: generations without pauses, with statistics, best turtles and reports, and
// the checkpoints and manifest that `turtles-lab resume` goes on from.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "checkpoints/checkpoint.hpp"
#include "checkpoints/manifest.hpp"
#include "driver.hpp"
#include "options/run_options.hpp"
#include "outputs/checked_json.hpp"
#include "outputs/output_file.hpp"
#include "outputs/output_kinds.hpp"
#include "outputs/run_outputs.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

// The check of a --seed option: a seed as turtles reads its argument; the failure's message
// becomes the usage error's.
CLI::Validator seedValidator();

// The exit status of a run whose population died out: an outcome, told apart from a failure.
inline constexpr int kExtinctExitStatus = 3;

// Runs generations run.generation() to options.generations − 1 into the open outputs, with the
// checkpoints and the manifest the options ask for, and ends as a run ends: normally when every
// generation is done, else by raising the failure or the stop's CLI exit. `resumed` is the
// checkpoint that the run goes on from, whose observer states it takes; null for a new run.
void recordRun(const RunOptions& options, RunState& run, RunOutputs& outputs, Manifest& manifest,
               const LoadedCheckpoint* resumed);

// Adds the `run` subcommand to the command line; `command_line` is the program's, as typed.
void addRunCommand(CLI::App& app, const std::vector<std::string>& command_line);

// Adds the options of what a run records (each output of the table with the options that shape
// it) to a command that runs generations into new outputs.
void addRecordingOptions(CLI::App& command, const std::shared_ptr<RunOptions>& options);

// Adds the --threads option of a command that runs generations.
void addThreadsOption(CLI::App& command, std::int64_t& threads);

// Adds --until, --stagnation and --max-seconds to a command that runs generations.
void addStopRuleOptions(CLI::App& command, StopRules& rules);

}  // namespace turtles::lab
