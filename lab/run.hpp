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
#include "runtime/failure.hpp"

namespace turtles::lab {

// The check of a --seed option: a seed as turtles reads its argument; the failure's message
// becomes the usage error's.
CLI::Validator seedValidator();

// The exit status of a run whose population died out: an outcome, told apart from a failure.
inline constexpr int kExtinctExitStatus = 3;

// What a run was asked for; a checkpoint keeps it for the resume.
struct RunOptions {
  std::int64_t generations = 0;
  std::string seed;  // empty for the clock seed
  std::string config = "input.json";
  std::string stats;
  std::int64_t every = 1;
  std::string best;
  std::string best_at = "every";
  bool best_walk = false;       // each best turtle's record with its walk, as before 1.x wrote
  std::int64_t best_every = 0;  // the best turtles' cadence; 0 for that of --every
  std::string reports;
  bool plain = false;
  std::string checkpoint;
  std::int64_t checkpoint_every = 0;  // generations between checkpoints; 0 to go by the clock
  double checkpoint_seconds = 60.0;   // wall-clock seconds between checkpoints
  bool strict = false;  // refuse a configuration key that no configuration has (not checkpointed:
                        // a resume reads no configuration file)
  std::string manifest;
  std::string phylogeny;
  bool phylogeny_all = false;
  std::int64_t phylogeny_every =
      0;                   // the phylogeny of every K-th generation too; 0 at the end only
  bool diversity = false;  // the statistics' diversity columns
  std::string lineage;
  std::string population;
  // Snapshots are large (a population's genomes each): by default at the generations that
  // turtles reports.
  std::int64_t population_every = 500;
  // The threads of the run, 0 for the processors the process may run on. A checkpoint does not
  // keep them: the outputs are the same for any number.
  std::int64_t threads = 0;
};

// An output's path as a resume finds it from any directory: absolute, "-" as it is.
std::string absolutePath(const std::string& path);

// The options as a checkpoint keeps them, output paths made absolute; and back, each checked.
nlohmann::json optionsJson(const RunOptions& options);
RunOptions optionsFrom(const CheckedJson& json);

// An output of a run and the records it has taken.
struct RunOutput {
  std::string option;  // "--stats", "--best", "--reports"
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

  // The output of `option`, or none.
  OutputFile* find(const std::string& option);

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
// The output options that the options give a path, in the order their outputs are opened.
std::vector<std::string> outputOptionsOf(const RunOptions& options);

// Runs generations run.generation() to options.generations − 1 into the open outputs, with the
// checkpoints and the manifest the options ask for, and ends as a run ends: normally when every
// generation is done, else by raising the failure or the stop's CLI exit. `resumed` is the
// checkpoint that the run goes on from, whose observer states it takes; null for a new run.
void recordRun(const RunOptions& options, RunState& run, RunOutputs& outputs, Manifest& manifest,
               const LoadedCheckpoint* resumed);

// Adds the `run` subcommand to the command line; `command_line` is the program's, as typed.
void addRunCommand(CLI::App& app, const std::vector<std::string>& command_line);

// Adds the options of what a run records (statistics, best turtles, reports, checkpoints,
// manifest, history) to a command that runs generations into new outputs.
void addRecordingOptions(CLI::App& command, RunOptions& options);

// Adds the --threads option of a command that runs generations.
void addThreadsOption(CLI::App& command, std::int64_t& threads);

}  // namespace turtles::lab
