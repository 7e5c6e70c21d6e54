#include "resume.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "checkpoint.hpp"
#include "integer_option.hpp"
#include "manifest.hpp"
#include "output_file.hpp"
#include "run.hpp"
#include "runtime/failure.hpp"
#include "stop_request.hpp"

namespace turtles::lab {

namespace {

namespace fs = std::filesystem;

struct ResumeOptions {
  std::string checkpoint;
  std::int64_t generations = 0;  // 0 for the original command's
  std::int64_t threads = 0;      // 0 for the processors the process may run on
};

// Where the files of the checkpoint's run are now. While the checkpoint is where the run wrote
// it, at the absolute paths recorded; once it has moved (a copied or moved run directory), at the
// same paths relative to it, so that a copy goes on with its own files, never the original's.
class Relocation {
 public:
  Relocation(const std::string& recorded_checkpoint, const std::string& checkpoint)
      : from_(fs::path(recorded_checkpoint).parent_path()),
        to_(fs::absolute(checkpoint).lexically_normal().parent_path()),
        moved_(canonical(recorded_checkpoint) != canonical(checkpoint)) {}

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

// What the checkpoint records of an output: its length and the file it was.
RecordedFile recordedFile(const nlohmann::json& recorded, std::int64_t cut_to, bool moved) {
  RecordedFile file;
  file.length = recorded.at("length").get<std::int64_t>();
  file.cut_to = cut_to;
  // A copy is another file by its inode, and is known by its bytes alone.
  if (!moved && recorded.contains("device")) {
    file.id = FileId{static_cast<dev_t>(recorded.at("device").get<std::uint64_t>()),
                     static_cast<ino_t>(recorded.at("inode").get<std::uint64_t>())};
  }
  file.tail_sha256 = recorded.value("tail_sha256", std::string());
  return file;
}

// The outputs of the checkpoint's run, each checked to be the file the run wrote and open to
// append after the length it had at the checkpoint's generation; nothing is cut before the first
// row, so that a resume that fails first leaves every file as it was. An output that is not a
// regular file (standard output, a device, a pipe) is written on as it is. An extension moves
// the end: the rows that the last generation had only for being the last (its statistics row,
// best turtle and population snapshot off their cadence, the one record of --best-at end, the
// phylogeny and the line of descent, which are written only at the end) are cut off as well.
void reopenOutputs(RunOutputs& outputs, const LoadedCheckpoint& checkpoint,
                   const RunOptions& options, std::int64_t done, bool extends,
                   const Relocation& relocation) {
  const bool last_off_cadence = (done - 1) % options.every != 0;
  const bool last_off_population = (done - 1) % options.population_every != 0;
  for (const nlohmann::json& recorded : checkpoint.resume.at("outputs")) {
    const std::string option = recorded.at("option").get<std::string>();
    const std::string path = relocation(recorded.at("path").get<std::string>());
    std::int64_t length = recorded.at("length").get<std::int64_t>();
    std::int64_t rows = recorded.at("rows").get<std::int64_t>();
    const bool off_cadence = option == "--population" ? last_off_population : last_off_cadence;
    if (extends && option != "--reports" && off_cadence) {
      length = recorded.at("end_length").get<std::int64_t>();
      rows = recorded.at("end_rows").get<std::int64_t>();
    }
    const bool only_at_end = (option == "--best" && options.best_at == "end") ||
                             option == "--phylogeny" || option == "--lineage";
    if (extends && only_at_end) length = rows = 0;
    RunOutput output{option,
                     nullptr,
                     rows,
                     0,
                     recorded.at("end_length").get<std::int64_t>(),
                     recorded.at("end_rows").get<std::int64_t>()};
    if (recorded.at("regular").get<bool>()) {
      output.file =
          OutputFile::reopenForAppend(path, recordedFile(recorded, length, relocation.moved()));
    } else {
      output.file = std::make_unique<OutputFile>(path);
    }
    outputs.outputs.push_back(std::move(output));
  }
}

void resumeCommand(const ResumeOptions& resume, const std::vector<std::string>& command_line) {
  armStopRequests();
  const LoadedCheckpoint checkpoint = readCheckpoint(resume.checkpoint);
  RunOptions options;
  Manifest manifest;
  std::vector<std::pair<std::string, std::string>> files;
  try {
    options = optionsFrom(checkpoint.resume.at("options"));
    manifest = manifestFrom(checkpoint.manifest);
    for (const nlohmann::json& recorded : checkpoint.resume.at("outputs")) {
      files.emplace_back(recorded.at("option").get<std::string>(),
                         recorded.at("path").get<std::string>());
    }
  } catch (const nlohmann::json::exception& error) {
    raise(FailureKind::ValueError, checkpoint.path + " is corrupt: " + error.what());
  }
  RunState run = restoreRun(checkpoint);
  const std::int64_t done = run.i;
  if (resume.generations != 0) options.generations = resume.generations;
  options.threads = resume.threads;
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
  manifest.seed = run.seed;
  manifest.input = run.input;
  manifest.configuration = checkpoint.run.at("configuration").get<std::string>();
  manifest.treasures = getTreasures(run.map);
  manifest.resumes.push_back(nlohmann::ordered_json{
      {"command_line", command_line}, {"from_generation", done}, {"time", utcNow()}});
  RunOutputs outputs;
  claimReplacedFiles(outputs, options.checkpoint, options.manifest);
  reopenOutputs(outputs, checkpoint, options, done, options.generations > done, relocation);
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
  resume->footer(
      "Each output is cut back to the length it had at the checkpoint's generation, then\n"
      "appended to; the checkpoint keeps being written as the run asked. Exit status as for\n"
      "run.\n");
  resume->callback([options, command_line] { resumeCommand(*options, command_line); });
}

}  // namespace turtles::lab
