#include "running/run_observers.hpp"

#include <cstdint>
#include <string>

#include "running/stop_request.hpp"

namespace turtles::lab {

namespace {

// The manifest's list of outputs, as they stand.
void noteOutputs(Manifest& manifest, RunOutputs& outputs) {
  manifest.outputs.clear();
  for (const RunOutput& output : outputs.outputs) {
    manifest.outputs.push_back({std::string(output.entry->option),
                                absolutePath(output.file->path()), output.rows,
                                output.file->length()});
  }
}

void writeManifest(RunOutputs& outputs, const Manifest& manifest) {
  if (outputs.manifest) outputs.manifest->write(manifestJson(manifest).dump(2) + "\n");
}

// The resume's record of each output: its absolute path, its length at the checkpoint's generation
// and its rows, and the same before the rows of the run's last generation once it is done; whether
// it is a regular file, which a resume cuts back; and what tells the resume that it is still the
// same file: its device and inode, and the digest of its last bytes.
nlohmann::json outputsJson(RunOutputs& outputs, bool ended) {
  nlohmann::json list = nlohmann::json::array();
  for (const RunOutput& output : outputs.outputs) {
    const OutputFile& file = *output.file;
    nlohmann::json recorded = {{"option", output.entry->option},
                               {"path", absolutePath(file.path())},
                               {"length", file.length()},
                               {"rows", output.rows},
                               {"end_length", ended ? output.end_length : file.length()},
                               {"end_rows", ended ? output.end_rows : output.rows},
                               {"regular", file.isRegularFile() && file.path() != "-"}};
    if (file.isRegularFile()) {
      recorded["device"] = static_cast<std::uint64_t>(file.id().device);
      recorded["inode"] = static_cast<std::uint64_t>(file.id().inode);
      recorded["tail_sha256"] = file.tailSha256();
    }
    list.push_back(std::move(recorded));
  }
  return list;
}

// Writes the checkpoint of the run as it stands, the manifest noted in it; not the manifest's own
// file, which its observer writes.
void writeCheckpoint(const RunOptions& options, const RunState& run, RunOutputs& outputs,
                     Manifest& manifest, std::span<CheckpointState* const> states) {
  noteOutputs(manifest, outputs);
  manifest.end_time = utcNow();
  CheckpointNotes notes;
  notes.configuration = manifest.configuration;
  notes.manifest = manifestJson(manifest).dump();
  notes.resume = {{"options", optionsJson(options)},
                  {"outputs", outputsJson(outputs, run.generation() == options.generations)}};
  const std::string bytes = encodeCheckpoint(run, notes, states);
  // A second stop waits for the checkpoint, so that the one it leaves is this one.
  const RowsBeingWritten writing;
  outputs.checkpoint->write(bytes);
}

}  // namespace

void OutputsObserver::finished(RunState& /*run*/, std::int64_t g) {
  outputs_.writeGeneration();
  written_ = g + 1;
  if (g == last_) outputs_.noteEnd();
}

void OutputsObserver::ended(const RunState& /*run*/, std::int64_t g, RunOutcome outcome) {
  if (outcome != RunOutcome::Extinct) return;
  outputs_.writeGeneration();
  written_ = g + 1;
  died_out_ = true;
}

void ProgressObserver::finished(RunState& /*run*/, std::int64_t g) {
  bar_.update(g + 1);
}

void ProgressObserver::ended(const RunState& /*run*/, std::int64_t /*g*/, RunOutcome outcome) {
  if (outcome == RunOutcome::Completed) {
    bar_.finish();
  } else {
    bar_.clear();
  }
}

CheckpointObserver::CheckpointObserver(const RunOptions& options, RunOutputs& outputs,
                                       Manifest& manifest, std::span<CheckpointState* const> states,
                                       std::int64_t first)
    : options_(options),
      outputs_(outputs),
      manifest_(manifest),
      states_(states),
      first_(first),
      schedule_(options) {}

void CheckpointObserver::take(const RunState& run) {
  writeCheckpoint(options_, run, outputs_, manifest_, states_);
  last_taken_ = run.generation();
}

void CheckpointObserver::finished(RunState& run, std::int64_t g) {
  // The last generation's checkpoint is the end's.
  if (!outputs_.checkpoint || g >= options_.generations - 1 || !schedule_.due(g + 1)) return;
  manifest_.generations_done = g + 1;
  manifest_.parameters = run.parameters();
  take(run);
  schedule_.taken();
}

void CheckpointObserver::ended(const RunState& run, std::int64_t /*g*/, RunOutcome outcome) {
  if (outcome == RunOutcome::Extinct || outcome == RunOutcome::Failed) return;
  if (!outputs_.checkpoint || run.generation() <= first_) return;
  manifest_.outcome = outcome;
  manifest_.generations_done = run.generation();
  manifest_.parameters = run.parameters();
  take(run);
}

void ManifestObserver::finished(RunState& /*run*/, std::int64_t g) {
  if (checkpoints_.lastTaken() == g + 1) writeManifest(outputs_, manifest_);
}

void ManifestObserver::ended(const RunState& run, std::int64_t /*g*/, RunOutcome outcome) {
  const bool failure = outcome == RunOutcome::Extinct || outcome == RunOutcome::Failed;
  // After a failure, the generations that the files hold (the one that died out among them).
  const std::int64_t done = failure ? rows_.written() : run.generation();
  if (!failure && checkpoints_.lastTaken() == done && done > first_) {
    // The end's checkpoint noted the manifest already.
    writeManifest(outputs_, manifest_);
    return;
  }
  manifest_.outcome = outcome;
  manifest_.generations_done = done;
  manifest_.parameters = run.parameters();
  manifest_.end_time = utcNow();
  noteOutputs(manifest_, outputs_);
  if (done <= first_) return;
  if (!failure) {
    writeManifest(outputs_, manifest_);
    return;
  }
  try {
    writeManifest(outputs_, manifest_);
  } catch (const Failure&) {
    // A manifest that cannot be written on a full disk is not what the run reports.
  }
}

}  // namespace turtles::lab
