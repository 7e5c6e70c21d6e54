// `turtles-lab run`: generations without pauses, with statistics, best turtles and reports, and
// the checkpoints and manifest that `turtles-lab resume` goes on from.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "checked_json.hpp"
#include "checkpoint.hpp"
#include "driver.hpp"
#include "manifest.hpp"
#include "output_file.hpp"
#include "output_kinds.hpp"
#include "run_options.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

// The check of a --seed option: a seed as turtles reads its argument; the failure's message
// becomes the usage error's.
CLI::Validator seedValidator();

// The exit status of a run whose population died out: an outcome, told apart from a failure.
inline constexpr int kExtinctExitStatus = 3;

// An output of a run and the records it has taken.
struct RunOutput {
  const OutputEntry* entry = nullptr;  // what output it is
  std::unique_ptr<OutputFile> file;
  std::int64_t rows = 0;
  std::int64_t length_before = 0;  // at the start of the generation's write
  // The length and rows before the last generation's rows: what an extension cuts back to when
  // the last generation was recorded only for being the last.
  std::int64_t end_length = 0;
  std::int64_t end_rows = 0;
  std::int64_t last_rows = 0;  // the rows that the last generation written added
};

// The outputs of a run, each open while the run lasts, and its checkpoint and manifest, claimed
// from the start. Every generation's rows are written together once the generation is done, so
// that all files hold the same generations, whole; writing them allocates nothing.
struct RunOutputs {
  std::vector<RunOutput> outputs;
  std::unique_ptr<ReplacedFile> checkpoint;  // none without --checkpoint
  std::unique_ptr<ReplacedFile> manifest;    // none without --manifest

  // The output of `kind`, or none.
  OutputFile* find(OutputKind kind);

  // Writes the rows built in the generation just done. When one file fails, every file is cut
  // back to the generation before, and the failure names the file.
  void writeGeneration();

  // Forgets the rows of a generation that did not end.
  void discardGeneration();

  // Notes that the generation just written is the run's last.
  void noteEnd();
};

// Claims the checkpoint and the manifest that the options name, then opens the outputs, from
// their start.
RunOutputs openOutputs(const RunOptions& options);

// Claims the checkpoint and the manifest at these paths (none for an empty one) into `outputs`.
void claimReplacedFiles(RunOutputs& outputs, const std::string& checkpoint,
                        const std::string& manifest);

// Refuses (a usage error) outputs that are one file, or one that is the checkpoint, the manifest,
// the temporary name of either, or the configuration: by the device and inode of the file a
// path leads to, or by the path a new name would be made at. `paths` pairs each option with its
// path; empty paths are left out.
void checkDistinctFiles(const std::vector<std::pair<std::string, std::string>>& paths,
                        const std::string& config);
// The options that name files, each with its path: the outputs, the checkpoint, the manifest.
std::vector<std::pair<std::string, std::string>> filesOf(const RunOptions& options);
// The record outputs that the options give a path, in the order their outputs are opened.
std::vector<const OutputEntry*> recordOutputsOf(const RunOptions& options);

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

}  // namespace turtles::lab
