// The open outputs of a run: each output's file and the records it has taken, written a whole
// generation at a time, and the checkpoint and manifest files claimed beside them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "checkpoints/replaced_file.hpp"
#include "options/run_options.hpp"
#include "outputs/output_file.hpp"
#include "outputs/output_kinds.hpp"

namespace turtles::lab {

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

}  // namespace turtles::lab
