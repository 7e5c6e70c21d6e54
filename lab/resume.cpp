#include "resume.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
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

struct ResumeOptions {
  std::string checkpoint;
  std::int64_t generations = 0;  // 0 for the original command's
  std::int64_t threads = 0;      // 0 for the processors the process may run on
};

// The outputs of the checkpoint's run, each cut back to the length it had at the checkpoint's
// generation and open to append after it. An output that is not a regular file (standard output,
// a device, a pipe) is written on as it is. An extension moves the end: the rows that the last
// generation had only for being the last (its statistics row, best turtle and population
// snapshot off their cadence, the one record of --best-at end, the phylogeny and the line of
// descent, which are written only at the end) are cut off as well.
RunOutputs reopenOutputs(const LoadedCheckpoint& checkpoint, const RunOptions& options,
                         std::int64_t done, bool extends) {
  const bool last_off_cadence = (done - 1) % options.every != 0;
  const bool last_off_population = (done - 1) % options.population_every != 0;
  RunOutputs outputs;
  // The outputs recorded are the options' outputs, each once: any other would be written by no
  // observer, and one missing would leave an observer's state without its file.
  std::vector<std::string> unrecorded = outputOptionsOf(options);
  for (const nlohmann::json& recorded : checkpoint.resume.at("outputs")) {
    const std::string option = recorded.at("option").get<std::string>();
    const auto named = std::find(unrecorded.begin(), unrecorded.end(), option);
    if (named == unrecorded.end()) {
      const std::vector<std::string> all = outputOptionsOf(options);
      const bool twice = std::find(all.begin(), all.end(), option) != all.end();
      raise(FailureKind::ValueError,
            checkpoint.path + " is corrupt: it records " +
                (twice ? "the output of " + option + " twice"
                       : "an output of " + option + ", which its run's options do not name"));
    }
    unrecorded.erase(named);
    const std::string path = recorded.at("path").get<std::string>();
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
    RunOutput output{option, nullptr, rows, 0, 0, 0, 0};
    if (recorded.at("regular").get<bool>()) {
      output.file = OutputFile::reopenForAppend(path, length);
    } else {
      output.file = std::make_unique<OutputFile>(path);
    }
    outputs.outputs.push_back(std::move(output));
  }
  if (!unrecorded.empty()) {
    raise(FailureKind::ValueError, checkpoint.path + " is corrupt: its run's options name " +
                                       unrecorded.front() + ", whose output it does not record");
  }
  return outputs;
}

void resumeCommand(const ResumeOptions& resume, const std::vector<std::string>& command_line) {
  armStopRequests();
  const LoadedCheckpoint checkpoint = readCheckpoint(resume.checkpoint);
  RunOptions options;
  Manifest manifest;
  try {
    options = optionsFrom(checkpoint.resume.at("options"));
    manifest = manifestFrom(checkpoint.manifest);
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
  // The checkpoint may be given by another path than the one it was written at.
  options.checkpoint = resume.checkpoint;
  manifest.seed = run.seed;
  manifest.input = run.input;
  manifest.configuration = checkpoint.run.at("configuration").get<std::string>();
  manifest.treasures = getTreasures(run.map);
  manifest.resumes.push_back(nlohmann::ordered_json{
      {"command_line", command_line}, {"from_generation", done}, {"time", utcNow()}});
  RunOutputs outputs = reopenOutputs(checkpoint, options, done, options.generations > done);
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
