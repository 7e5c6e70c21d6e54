/*
 * Writes each finished generation to all record outputs as one step, and checks and opens the
 * files that a run names. A write notes every file's length first, and those lengths serve three
 * ends: cutting back after a failure, counting the records added, and telling noteEnd where the
 * files stood before the last generation. The path checks work on the options alone and need no
 * open output.
 */
#include "outputs/run_outputs.hpp"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "running/stop_request.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

// The records that a generation's write added to an output: one for a whole record, however many
// lines it has, or else a line each, but for a headed file's first line.
std::int64_t rowsWritten(const RunOutput& output) {
  if (output.file->length() == output.length_before) return 0;
  if (output.entry->records == Records::Whole) return 1;
  // The header line comes with the first row, so only a write that began at length 0 contains it:
  // 2 lines then count as 1 record.
  const bool first_line_is_no_record =
      output.entry->records == Records::HeadedLines && output.length_before == 0;
  return output.file->lastRowLines() - (first_line_is_no_record ? 1 : 0);
}

}  // namespace

// The output keeps ownership; null means that the run has no output of this kind.
OutputFile* RunOutputs::find(OutputKind kind) {
  for (RunOutput& output : outputs) {
    if (output.entry->kind == kind) return output.file.get();
  }
  return nullptr;
}

void RunOutputs::writeGeneration() {
  // Lives until the function is left, by return or by exception, so it spans the cutting back too.
  const RowsBeingWritten writing;
  for (RunOutput& output : outputs) {
    // Earlier files are emptied all together, before any of them gets a row.
    output.file->clearEarlier();
    // Read after the clearing, since a length taken before it would be the wrong place to cut back
    // to.
    output.length_before = output.file->length();
  }
  try {
    for (RunOutput& output : outputs) output.file->writeRow();
  } catch (const Failure&) {
    // Files whose turn had not come are at this length already. What is not a regular file, such
    // as a pipe, cannot take back what it was sent. The row counts need no repair, as they change
    // only after every write has succeeded.
    for (RunOutput& output : outputs) {
      if (output.file->isRegularFile()) output.file->truncate(output.length_before);
    }
    throw;
  }
  for (RunOutput& output : outputs) {
    output.last_rows = rowsWritten(output);
    output.rows += output.last_rows;
    // An output that has no row yet (one written at the end) holds its generations too.
    output.file->keep();
  }
}

// Call it after the last writeGeneration, whose length_before and last_rows it uses: with 10 rows,
// 1 of them from that write, end_rows is 9.
void RunOutputs::noteEnd() {
  for (RunOutput& output : outputs) {
    output.end_length = output.length_before;
    output.end_rows = output.rows - output.last_rows;
  }
}

void RunOutputs::discardGeneration() {
  for (RunOutput& output : outputs) output.file->discardRow();
}

void claimReplacedFiles(RunOutputs& outputs, const std::string& checkpoint,
                        const std::string& manifest) {
  if (!checkpoint.empty()) {
    outputs.checkpoint = std::make_unique<ReplacedFile>(checkpoint, ReplacedFile::Kind::Checkpoint);
  }
  if (!manifest.empty()) {
    outputs.manifest = std::make_unique<ReplacedFile>(manifest, ReplacedFile::Kind::Manifest);
  }
}

void checkDistinctFiles(const std::vector<std::pair<std::string, std::string>>& paths,
                        const std::string& config) {
  std::vector<std::pair<std::string, std::string>> named;  // what, and the file's identity
  // Compares a file with all those added before it, so each pair is met once, and the error names
  // the earlier one first.
  const auto add = [&named](const std::string& what, const std::string& path) {
    const std::string identity = outputIdentity(path);
    for (const auto& [other_what, other] : named) {
      if (other == identity) {
        throw CLI::ValidationError(other_what + " and " + what + " name the same file: " + path);
      }
    }
    named.emplace_back(what, identity);
  };
  // The configuration is read, not written: it counts only where it is.
  std::error_code error;
  // With an error code, exists answers false instead of throwing when the path cannot be examined.
  if (!config.empty() && std::filesystem::exists(config, error)) add("--config", config);
  for (const auto& [option, path] : paths) {
    if (path.empty()) continue;
    add(option, path);
    const OutputEntry* entry = findOutputEntry(option);
    // Only the checkpoint and the manifest go further: the temporary name used for them must not
    // meet another file either.
    if (entry == nullptr || isRecordOutput(*entry)) continue;
    const auto kind = entry->kind == OutputKind::Checkpoint ? ReplacedFile::Kind::Checkpoint
                                                            : ReplacedFile::Kind::Manifest;
    if (const auto temporary = ReplacedFile::temporaryOf(path, kind)) {
      add("the temporary file of " + option, *temporary);
    }
  }
}

// entry.path is a pointer to a member of RunOptions. Empty paths stay in the list, and
// checkDistinctFiles passes over them.
std::vector<std::pair<std::string, std::string>> filesOf(const RunOptions& options) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const OutputEntry& entry : outputEntries()) {
    files.emplace_back(entry.option, options.*entry.path);
  }
  return files;
}

// The pointers lead into the table of outputEntries and end up in RunOutput, so the table must
// outlive both.
std::vector<const OutputEntry*> recordOutputsOf(const RunOptions& options) {
  std::vector<const OutputEntry*> named;
  for (const OutputEntry& entry : outputEntries()) {
    if (isRecordOutput(entry) && !(options.*entry.path).empty()) named.push_back(&entry);
  }
  return named;
}

RunOutputs openOutputs(const RunOptions& options) {
  RunOutputs outputs;
  // Claimed first, so that a claim that throws leaves the record files unopened.
  claimReplacedFiles(outputs, options.checkpoint, options.manifest);
  for (const OutputEntry* entry : recordOutputsOf(options)) {
    outputs.outputs.push_back({entry, std::make_unique<OutputFile>(options.*entry->path)});
  }
  return outputs;
}

}  // namespace turtles::lab
