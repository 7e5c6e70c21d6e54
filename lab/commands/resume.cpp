#include "commands/resume.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "checkpoints/checkpoint.hpp"
#include "checkpoints/manifest.hpp"
#include "checkpoints/restore.hpp"
#include "commands/run.hpp"
#include "options/integer_option.hpp"
#include "outputs/checked_json.hpp"
#include "outputs/output_file.hpp"
#include "running/stop_request.hpp"
#include "running/stop_rules.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

namespace fs = std::filesystem;

struct ResumeOptions {
  std::string checkpoint;
  std::int64_t generations = 0;  // 0 for the original command's
  std::int64_t threads = 0;      // 0 for the processors the process may run on
  StopRules rules;               // those given, each in place of the checkpoint's
  bool until = false;            // whether --until, --stagnation and --max-seconds were given
  bool stagnation = false;
  bool max_seconds = false;
  bool no_stop_rules = false;  // the checkpoint's rules dropped
};

// Where the files of the checkpoint's run are now. While the checkpoint is where the run wrote
// it, at the absolute paths recorded; once it has moved (a copied or moved run directory), at the
// same paths relative to it, so that a copy goes on with its own files, never the original's.
class Relocation {
 public:
  Relocation(const std::string& recorded_checkpoint, const std::string& checkpoint)
      : from_(fs::path(recorded_checkpoint).parent_path()),
        to_(fs::absolute(checkpoint).lexically_normal().parent_path()),
        // A checkpoint of the Python module records no path, nor any output to find.
        moved_(!recorded_checkpoint.empty() &&
               canonical(recorded_checkpoint) != canonical(checkpoint)) {}

  bool moved() const { return moved_; }

  // A recorded absolute path as it stands now; "-" and empty paths as they are.
  std::string operator()(const std::string& path) const {
    if (!moved_ || path.empty() || path == "-") return path;
    return (to_ / fs::path(path).lexically_relative(from_)).lexically_normal().string();
  }

 private:
  static fs::path canonical(const std::string& path) {
    std::error_code error;
    const fs::path found = fs::weakly_canonical(fs::absolute(path), error);
    return error ? fs::absolute(path).lexically_normal() : found;
  }

  fs::path from_, to_;
  bool moved_;
};

// An output as the checkpoint records it, every field checked.
struct RecordedOutput {
  std::string option;
  std::string path;
  std::int64_t length = 0;
  std::int64_t rows = 0;
  std::int64_t end_length = 0;
  std::int64_t end_rows = 0;
  bool regular = false;
  std::optional<FileId> id;
  std::string tail_sha256;
};

std::vector<RecordedOutput> recordedOutputs(const CheckedJson& resume) {
  const CheckedJson list = resume["outputs"];
  std::vector<RecordedOutput> outputs;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const CheckedJson recorded = list[k];
    RecordedOutput output;
    // Which options, each once, reopenOutputs checks against the run's.
    output.option = recorded["option"].text();
    output.path = recorded["path"].text();
    if (output.path.empty()) recorded["path"].fail("is empty");
    // Standard output is written on as it is, even when it is a file.
    output.regular = recorded["regular"].boolean() && output.path != "-";
    output.length = recorded["length"].integer(0);
    // A file's every row takes a byte at least; what else counts its bytes from the last start.
    output.rows = recorded["rows"].integer(
        0, output.regular ? output.length : std::numeric_limits<std::int64_t>::max());
    output.end_length = recorded["end_length"].integer(0, output.length);
    output.end_rows = recorded["end_rows"].integer(0, output.rows);
    if (recorded.has("device")) {
      output.id = FileId{static_cast<dev_t>(recorded["device"].unsignedInteger()),
                         static_cast<ino_t>(recorded["inode"].unsignedInteger())};
    }
    if (recorded.has("tail_sha256")) {
      output.tail_sha256 = recorded["tail_sha256"].text();
      if (output.tail_sha256.size() != 64 ||
          output.tail_sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
        recorded["tail_sha256"].fail("is no SHA-256 in hexadecimal");
      }
    }
    outputs.push_back(std::move(output));
  }
  return outputs;
}

// What the resume checks of a regular output: its length and the file it was.
RecordedFile recordedFile(const RecordedOutput& recorded, std::int64_t cut_to, bool moved) {
  RecordedFile file;
  file.length = recorded.length;
  file.cut_to = cut_to;
  // A copy is another file by its inode, and is known by its bytes alone.
  if (!moved) file.id = recorded.id;
  file.tail_sha256 = recorded.tail_sha256;
  return file;
}

// The outputs of the checkpoint's run, each checked to be the file the run wrote and open to
// append after the length it had at the checkpoint's generation; nothing is cut before the first
// row, so that a resume that fails first leaves every file as it was. An output that is not a
// regular file (standard output, a device, a pipe) is written on as it is. An extension moves
// the end: the rows that the last generation had only for being the last (its statistics row,
// best turtle, population snapshot and phylogeny snapshot off their cadence, the one record of
// --best-at end, the phylogeny without --phylogeny-every and the line of descent, which are
// written only at the end) are cut off as well.
void reopenOutputs(RunOutputs& outputs, const std::vector<RecordedOutput>& recorded_outputs,
                   const LoadedCheckpoint& checkpoint, const RunOptions& options, std::int64_t done,
                   bool extends, const Relocation& relocation) {
  // The outputs recorded are the options' outputs, each once: any other would be written by no
  // observer, and one missing would leave an observer's state without its file.
  std::vector<const OutputEntry*> unrecorded = recordOutputsOf(options);
  for (const RecordedOutput& recorded : recorded_outputs) {
    const std::string& option = recorded.option;
    const OutputEntry* entry = findOutputEntry(option);
    const auto named = std::find(unrecorded.begin(), unrecorded.end(), entry);
    if (entry == nullptr || named == unrecorded.end()) {
      const std::vector<const OutputEntry*> all = recordOutputsOf(options);
      const bool twice = entry != nullptr && std::find(all.begin(), all.end(), entry) != all.end();
      raise(FailureKind::ValueError,
            checkpoint.path + " is corrupt: it records " +
                (twice ? "the output of " + option + " twice"
                       : "an output of " + option + ", which its run's options do not name"));
    }
    unrecorded.erase(named);
    const std::string path = relocation(recorded.path);
    // A row of statistics or a best turtle per generation at most.
    if (entry->one_a_generation && recorded.rows > done) {
      raise(FailureKind::ValueError, checkpoint.path + " is corrupt: its " + option + " has " +
                                         std::to_string(recorded.rows) + " rows for " +
                                         std::to_string(done) + " generations");
    }
    std::int64_t length = recorded.length;
    std::int64_t rows = recorded.rows;
    const Writing writing = writingOf(*entry, options);
    // The last generation was recorded only for being the last: off the output's own cadence.
    const bool off_cadence = (done - 1) % cadenceOf(*entry, options) != 0;
    if (extends && onResumeOf(*entry, options) == OnResume::CutBackAndAppend && off_cadence) {
      length = recorded.end_length;
      rows = recorded.end_rows;
    }
    if (extends && writing == Writing::AtEnd) length = rows = 0;
    RunOutput output{entry, nullptr, rows, 0, recorded.end_length, recorded.end_rows, 0};
    if (recorded.regular) {
      output.file =
          OutputFile::reopenForAppend(path, recordedFile(recorded, length, relocation.moved()));
    } else {
      // A regular file now, it would be written on without being cut back: rows twice.
      std::error_code error;
      if (path != "-" && fs::is_regular_file(path, error)) {
        raise(FailureKind::ValueError, path + " is a regular file, but " + checkpoint.path +
                                           " records it as none: it cannot be resumed");
      }
      output.file = std::make_unique<OutputFile>(path);
    }
    outputs.outputs.push_back(std::move(output));
  }
  if (!unrecorded.empty()) {
    raise(FailureKind::ValueError, checkpoint.path + " is corrupt: its run's options name " +
                                       std::string(unrecorded.front()->option) +
                                       ", whose output it does not record");
  }
}

// What the rule that ended the checkpoint's run says, when the resume keeps it as it was; empty
// when the run ended otherwise or the rule was changed.
std::string ruleStillMet(const LoadedCheckpoint& checkpoint, const StopRules& recorded,
                         const StopRules& rules) {
  const CheckedJson manifest(checkpoint.manifest, checkpoint.path + "'s manifest");
  if (!manifest.has("outcome")) return "";
  const std::string outcome = manifest["outcome"].text();
  if (outcome == runOutcomeName(RunOutcome::Reached) && rules.until == recorded.until) {
    return "met its --until " + rules.until;
  }
  if (outcome == runOutcomeName(RunOutcome::Stagnant) && rules.stagnation == recorded.stagnation) {
    return "stopped after --stagnation " + std::to_string(rules.stagnation) +
           " generations without a higher top score";
  }
  return "";
}

void resumeCommand(const ResumeOptions& resume, const std::vector<std::string>& command_line) {
  armStopRequests();
  const LoadedCheckpoint checkpoint = readCheckpoint(resume.checkpoint);
  const CheckedJson resume_notes(checkpoint.resume, checkpoint.path + "'s resume");
  RunOptions options = optionsFrom(resume_notes["options"]);
  const StopRules recorded_rules = options.stop_rules;
  Manifest manifest =
      manifestFrom(CheckedJson(checkpoint.manifest, checkpoint.path + "'s manifest"));
  const std::vector<RecordedOutput> recorded_outputs = recordedOutputs(resume_notes);
  std::vector<std::pair<std::string, std::string>> files;
  files.reserve(recorded_outputs.size() + 2);
  for (const RecordedOutput& recorded : recorded_outputs) {
    files.emplace_back(recorded.option, recorded.path);
  }
  RunState run = restoreRun(checkpoint);
  const std::int64_t done = run.generation();
  if (resume.generations != 0) options.generations = resume.generations;
  options.threads = resume.threads;
  // The run keeps its rules unless told otherwise: a run stopped by --max-seconds goes on as it
  // was asked to, and one that a rule ended goes on with that rule changed or dropped.
  if (resume.no_stop_rules) options.stop_rules = StopRules{};
  if (resume.until) options.stop_rules.until = resume.rules.until;
  if (resume.stagnation) options.stop_rules.stagnation = resume.rules.stagnation;
  if (resume.max_seconds) options.stop_rules.max_seconds = resume.rules.max_seconds;
  if (const std::string met = ruleStillMet(checkpoint, recorded_rules, options.stop_rules);
      !met.empty()) {
    // The rule would end the run again after one generation: nothing is run, nothing changes.
    std::fputs(("turtles-lab: " + checkpoint.path + " holds a run that " + met +
                "; nothing to do. To go on: turtles-lab resume " + checkpoint.path +
                " with that rule changed, or with --no-stop-rules.\n")
                   .c_str(),
               stderr);
    return;
  }
  if (options.generations < done) {
    raise(FailureKind::ValueError, checkpoint.path + " holds a run of " + std::to_string(done) +
                                       " generations done; it can go on to more, not to " +
                                       std::to_string(options.generations));
  }
  if (options.generations == done) {
    // Nothing to run, so nothing to write: every file stays as it is.
    std::fputs(("turtles-lab: " + checkpoint.path + " holds all " + std::to_string(done) +
                " generations of its run; nothing to do. To extend it: turtles-lab resume " +
                checkpoint.path + " --generations G, with G above " + std::to_string(done) + ".\n")
                   .c_str(),
               stderr);
    return;
  }
  const Relocation relocation(options.checkpoint, resume.checkpoint);
  // The checkpoint may be given by another path than the one it was written at.
  options.checkpoint = resume.checkpoint;
  options.manifest = relocation(options.manifest);
  for (auto& [option, path] : files) path = relocation(path);
  files.emplace_back("--checkpoint", options.checkpoint);
  files.emplace_back("--manifest", options.manifest);
  checkDistinctFiles(files, "");
  manifest.seed = run.seed();
  manifest.input = run.input();
  manifest.parameters = run.parameters();
  manifest.schedule = options.schedule;
  manifest.configuration =
      CheckedJson(checkpoint.run, checkpoint.path + "'s run")["configuration"].text();
  manifest.treasures = getTreasures(run.map());
  manifest.resumes.push_back(nlohmann::ordered_json{
      {"command_line", command_line}, {"from_generation", done}, {"time", utcNow()}});
  RunOutputs outputs;
  claimReplacedFiles(outputs, options.checkpoint, options.manifest);
  reopenOutputs(outputs, recorded_outputs, checkpoint, options, done, options.generations > done,
                relocation);
  recordRun(options, run, outputs, manifest, &checkpoint);
}

}  // namespace

void addResumeCommand(CLI::App& app, const std::vector<std::string>& command_line) {
  auto options = std::make_shared<ResumeOptions>();
  CLI::App* resume = app.add_subcommand(
      "resume", "Go on with a run from its checkpoint, to the same bytes as a run never stopped.");
  resume->add_option("checkpoint", options->checkpoint, "A checkpoint that run --checkpoint wrote")
      ->required()
      ->type_name("FILE");
  resume
      ->add_option("--generations", options->generations,
                   "Run to generation G-1 (default: the G of the run); more extends a run")
      ->type_name("G")
      ->transform(atLeastOne());
  addThreadsOption(*resume, options->threads);
  addStopRuleOptions(*resume, options->rules);
  resume->add_flag("--no-stop-rules", options->no_stop_rules,
                   "Drop the stop rules that the run was given, before those given here");
  resume->footer(
      "Every output is checked to be the file the run wrote (its device and inode, its last\n"
      "bytes) before any is changed; each is then cut back to the length it had at the\n"
      "checkpoint's generation and appended to, and the checkpoint keeps being written as the\n"
      "run asked. A checkpoint moved with its outputs (a copied run directory) finds them by\n"
      "their paths relative to it. A resume with nothing to do changes no file. The run's stop\n"
      "rules go on (a stagnation count where it was, the wall time counted anew); --until,\n"
      "--stagnation and --max-seconds each replace the one the run had. Exit status as for run.\n");
  resume->callback([options, resume, command_line] {
    options->until = resume->count("--until") > 0;
    options->stagnation = resume->count("--stagnation") > 0;
    options->max_seconds = resume->count("--max-seconds") > 0;
    resumeCommand(*options, command_line);
  });
}

}  // namespace turtles::lab
