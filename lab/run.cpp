#include "run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "configuration.hpp"
#include "driver.hpp"
#include "history.hpp"
#include "integer_option.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "recorders.hpp"
#include "run_threads.hpp"
#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "stop_request.hpp"

namespace turtles::lab {

namespace {

constexpr const char* kOutputOptions[] = {"--stats",     "--best",    "--reports",
                                          "--phylogeny", "--lineage", "--population"};

const std::string& pathOf(const RunOptions& options, const std::string& option) {
  if (option == "--stats") return options.stats;
  if (option == "--best") return options.best;
  if (option == "--phylogeny") return options.phylogeny;
  if (option == "--lineage") return options.lineage;
  if (option == "--population") return options.population;
  return options.reports;
}

// What a stop says on standard error: where the run stopped, what its outputs hold, and how to
// go on when it keeps a checkpoint.
std::string stopNotice(int signal_number, std::int64_t first, std::int64_t done,
                       const RunOptions& options) {
  std::string notice = "turtles-lab: stopped by " + std::string(stopSignalName(signal_number));
  if (done == 0) return notice + " before generation 0; no output was written.\n";
  const std::string last = std::to_string(done - 1);
  if (done == first) {
    notice += " before generation " + std::to_string(done) + " of " +
              std::to_string(options.generations) + "; the outputs hold generations 0 to " + last +
              ".\n";
  } else {
    notice += " after generation " + last + " of " + std::to_string(options.generations) +
              "; the outputs hold generations 0 to " + last + ".\n";
  }
  if (!options.checkpoint.empty()) {
    notice += "To go on: turtles-lab resume " + options.checkpoint + "\n";
  }
  return notice;
}

// When the next checkpoint is due: every K generations; or by the clock, the first after the
// run's first generation and the next ones after an interval that doubles from a second up to S
// seconds of wall time, so that a run killed early has a checkpoint to go on from and a long one
// writes no more of them than S asks.
class CheckpointSchedule {
 public:
  explicit CheckpointSchedule(const RunOptions& options)
      : every_(options.checkpoint_every),
        period_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options.checkpoint_seconds))),
        interval_(std::min<Clock::duration>(std::chrono::seconds(1), period_)),
        last_(Clock::now()) {}

  // Whether a checkpoint is due once `done` generations are done.
  bool due(std::int64_t done) const {
    if (every_ > 0) return done % every_ == 0;
    return !taken_any_ || Clock::now() - last_ >= interval_;
  }
  void taken() {
    last_ = Clock::now();
    if (taken_any_) interval_ = std::min(2 * interval_, period_);
    taken_any_ = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::int64_t every_;
  Clock::duration period_;
  Clock::duration interval_;
  Clock::time_point last_;
  bool taken_any_ = false;
};

// The manifest's list of outputs, as they stand.
void noteOutputs(Manifest& manifest, RunOutputs& outputs) {
  manifest.outputs.clear();
  for (const RunOutput& output : outputs.outputs) {
    manifest.outputs.push_back(
        {output.option, absolutePath(output.file->path()), output.rows, output.file->length()});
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
    nlohmann::json recorded = {{"option", output.option},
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

// The records that a generation's write added to an output: a report, however many lines it has,
// or else a line each, but for the first line of a file, which is the statistics' or the
// phylogeny's header, or the world of a line of descent or of the population.
std::int64_t rowsWritten(const RunOutput& output) {
  if (output.file->length() == output.length_before) return 0;
  if (output.option == "--reports") return 1;
  const bool first_line_is_no_record = output.option != "--best" && output.length_before == 0;
  return output.file->lastRowLines() - (first_line_is_no_record ? 1 : 0);
}

void takeCheckpoint(const RunOptions& options, const RunState& run, RunOutputs& outputs,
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
  writeManifest(outputs, manifest);
}

}  // namespace

OutputFile* RunOutputs::find(const std::string& option) {
  for (RunOutput& output : outputs) {
    if (output.option == option) return output.file.get();
  }
  return nullptr;
}

void RunOutputs::writeGeneration() {
  const RowsBeingWritten writing;
  for (RunOutput& output : outputs) {
    // Earlier files are emptied all together, before any of them gets a row.
    output.file->clearEarlier();
    output.length_before = output.file->length();
  }
  try {
    for (RunOutput& output : outputs) output.file->writeRow();
  } catch (const Failure&) {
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
  if (!config.empty() && std::filesystem::exists(config, error)) add("--config", config);
  for (const auto& [option, path] : paths) {
    if (path.empty()) continue;
    add(option, path);
    if (option != "--checkpoint" && option != "--manifest") continue;
    const auto kind =
        option == "--checkpoint" ? ReplacedFile::Kind::Checkpoint : ReplacedFile::Kind::Manifest;
    if (const auto temporary = ReplacedFile::temporaryOf(path, kind)) {
      add("the temporary file of " + option, *temporary);
    }
  }
}

std::vector<std::pair<std::string, std::string>> filesOf(const RunOptions& options) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* option : kOutputOptions) files.emplace_back(option, pathOf(options, option));
  files.emplace_back("--checkpoint", options.checkpoint);
  files.emplace_back("--manifest", options.manifest);
  return files;
}

std::vector<std::string> outputOptionsOf(const RunOptions& options) {
  std::vector<std::string> named;
  for (const char* option : kOutputOptions) {
    if (!pathOf(options, option).empty()) named.emplace_back(option);
  }
  return named;
}

RunOutputs openOutputs(const RunOptions& options) {
  RunOutputs outputs;
  claimReplacedFiles(outputs, options.checkpoint, options.manifest);
  for (const std::string& option : outputOptionsOf(options)) {
    outputs.outputs.push_back(
        {option, std::make_unique<OutputFile>(pathOf(options, option)), 0, 0, 0, 0, 0});
  }
  return outputs;
}

namespace {

// The threads that a run shares its work over: as asked, or every processor it may use, and
// never more than those: more would share the same processors (oneTBB would refuse the extra
// workers anyway, with a warning of its own).
std::int64_t threadsOf(const RunOptions& options) {
  const std::int64_t available = availableThreads();
  return options.threads == 0 ? available : std::min(options.threads, available);
}

// Says once, when the user asked for more threads than the process may run on, how many it runs.
void noteThreadsBeyondAffinity(const RunOptions& options) {
  const std::int64_t available = availableThreads();
  if (options.threads <= available) return;
  const auto counted = [](std::int64_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
  };
  std::fprintf(
      stderr,
      "turtles-lab: --threads %lld is more than the process may run on (%s); the run takes %s\n",
      static_cast<long long>(options.threads), counted(available, "processor").c_str(),
      counted(available, "thread").c_str());
}

}  // namespace

void recordRun(const RunOptions& options, RunState& run, RunOutputs& outputs, Manifest& manifest,
               const LoadedCheckpoint* resumed) {
  const std::int64_t first = run.generation();
  const std::int64_t last = options.generations - 1;
  const Cadence cadence{options.every, last};
  SharedStatistics shared;
  // The report first, so that its CPU figure is taken where turtles takes it.
  std::optional<ReportRecorder> reports;
  std::optional<StatisticsRecorder> stats;
  std::optional<BestRecorder> best;
  std::vector<CheckpointState*> states;
  if (OutputFile* file = outputs.find("--reports")) {
    run.addObserver(&reports.emplace(file->row(), options.plain, shared));
  }
  if (OutputFile* file = outputs.find("--stats")) {
    // A resumed run's statistics already have their header.
    run.addObserver(
        &stats.emplace(file->row(), cadence, shared, run, resumed == nullptr, options.diversity));
    states.push_back(&*stats);
  }
  if (OutputFile* file = outputs.find("--best")) {
    const Cadence best_cadence{options.best_every > 0 ? options.best_every : options.every, last};
    run.addObserver(&best.emplace(file->row(), best_cadence, options.best_at == "end", last, shared,
                                  options.best_walk));
  }
  std::optional<HistoryRecorder> history;
  if (outputs.find("--phylogeny") || outputs.find("--lineage") || outputs.find("--population")) {
    HistoryOutputs recorded;
    if (OutputFile* file = outputs.find("--phylogeny")) recorded.phylogeny = &file->row();
    if (OutputFile* file = outputs.find("--lineage")) recorded.lineage = &file->row();
    if (OutputFile* file = outputs.find("--population")) recorded.population = &file->row();
    recorded.population_cadence = Cadence{options.population_every, last};
    if (options.phylogeny_every > 0) {
      recorded.phylogeny_cadence = Cadence{options.phylogeny_every, last};
    }
    recorded.keep_all = options.phylogeny_all;
    // A resumed run's snapshots already have their first line, and its history is the saved one.
    run.addObserver(&history.emplace(run, recorded, last, resumed == nullptr));
    states.push_back(&*history);
  } else if (options.diversity || (resumed != nullptr && resumed->observers.contains(std::string(
                                                             HistoryRecorder::kSection)))) {
    // The diversity is measured in the phylogeny, which the ids and parents alone make. A
    // checkpoint of the Python module keeps its turtles' ids, which no output of the run shows
    // but its next checkpoint keeps for the module.
    HistoryOutputs ids_only;
    ids_only.genomes = false;
    ids_only.keep_all = options.phylogeny_all;
    run.addObserver(&history.emplace(run, ids_only, last, resumed == nullptr));
    states.push_back(&*history);
  }
  if (stats && options.diversity) {
    stats->measureDiversity(
        [&history](const Population& turtles) { return history->diversityOf(turtles); });
  }
  if (resumed != nullptr) {
    const std::string caches[] = {std::string(StatisticsRecorder::kSection)};
    restoreObservers(*resumed, run, states, caches);
  }
  // One thread is the program's own loop; more share out each generation's runs and scores and
  // its refill's draws.
  noteThreadsBeyondAffinity(options);
  const std::int64_t threads = threadsOf(options);
  std::optional<RunThreads> run_threads;
  if (threads > 1) {
    run_threads.emplace(static_cast<int>(threads)).attach(run);
    if (stats) stats->shareHashes(&*run_threads);
  }
  manifest.generations_asked = options.generations;
  manifest.checkpoint = absolutePath(options.checkpoint);
  const auto finish = [&](RunOutcome outcome) {
    manifest.outcome = outcome;
    manifest.generations_done = run.generation();
    manifest.end_time = utcNow();
    noteOutputs(manifest, outputs);
    // A run that ends before its first generation's rows leaves no file, as its outputs go too;
    // a resume that ran none changes none.
    if (run.generation() > first) writeManifest(outputs, manifest);
  };

  CheckpointSchedule schedule(options);
  ProgressBar progress(options.generations);
  std::int64_t g = first;
  bool died_out = false;  // and its last generation's rows written
  try {
    for (; g <= last && stopRequest() == 0; ++g) {
      try {
        generation(run, g);
      } catch (const Failure& failure) {
        // A population that died out is an outcome, and its last generation is kept whole.
        if (run.outcome() != RunOutcome::Extinct) throw;
        outputs.writeGeneration();
        run.setGeneration(g + 1);
        died_out = true;
        throw;
      }
      outputs.writeGeneration();
      if (g == last) outputs.noteEnd();
      run.setGeneration(g + 1);
      progress.update(g + 1);
      if (outputs.checkpoint && g < last && schedule.due(run.generation())) {
        manifest.generations_done = run.generation();
        takeCheckpoint(options, run, outputs, manifest, states);
        schedule.taken();
      }
    }
  } catch (const Failure& failure) {
    outputs.discardGeneration();
    progress.clear();
    run.end(g, RunOutcome::Failed);
    try {
      finish(died_out ? RunOutcome::Extinct : RunOutcome::Failed);
    } catch (const Failure&) {
      // A manifest that cannot be written on a full disk is not what the run reports.
    }
    if (!died_out) throw;
    // An outcome, not a failure: told apart by its exit status, with the report of turtles.
    std::fflush(stdout);
    std::fputs(formatFailureReport(failure).c_str(), stderr);
    throw CLI::RuntimeError(kExtinctExitStatus);
  }
  if (g <= last) {
    progress.clear();
  } else {
    progress.finish();
  }
  // A stop that comes during the last generation finds the run complete: nothing to go on with.
  const int signal_number = g <= last ? stopRequest() : 0;
  run.end(run.generation() - 1, g <= last ? RunOutcome::Interrupted : RunOutcome::Completed);
  const RunOutcome outcome = run.outcome();
  // The end of the run is always a checkpoint, from which a stopped run goes on and a finished
  // one is extended; the checkpoint writes the manifest with it.
  if (outputs.checkpoint && run.generation() > first) {
    manifest.outcome = outcome;
    manifest.generations_done = run.generation();
    takeCheckpoint(options, run, outputs, manifest, states);
  } else {
    finish(outcome);
  }
  run.clearObservers();
  if (signal_number != 0) {
    std::fputs(stopNotice(signal_number, first, run.generation(), options).c_str(), stderr);
    throw CLI::RuntimeError(stopExitStatus(signal_number));
  }
}

namespace {

void runCommand(const RunOptions& options, const std::vector<std::string>& command_line) {
  checkDistinctFiles(filesOf(options), options.config);
  // A stop before the first generation ends the run before any output exists.
  armStopRequests();
  Manifest manifest;
  manifest.command_line = command_line;
  manifest.start_time = utcNow();
  // Everything that can fail before the first generation, the start-up included, does so before
  // any output exists.
  const std::int64_t seed = options.seed.empty() ? clockSeed() : parseSeed(options.seed);
  manifest.seed = seed;
  manifest.input = loadConfiguration(options.config, manifest.configuration, options.strict);
  RunState run = startRunOnThreads(seed, manifest.input, static_cast<int>(threadsOf(options)));
  if (std::all_of(std::begin(kOutputOptions), std::end(kOutputOptions),
                  [&options](const char* option) { return pathOf(options, option).empty(); })) {
    // Not an error: such a run still times a configuration or shows that it runs. A newcomer
    // who expected a record learns at once where to ask for one.
    std::fputs(
        "turtles-lab run: no --stats, --best or --reports: nothing of this run is recorded\n",
        stderr);
  }
  manifest.treasures = getTreasures(run.map());
  RunOutputs outputs = openOutputs(options);
  recordRun(options, run, outputs, manifest, nullptr);
}

}  // namespace

CLI::Validator seedValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          parseSeed(text);
        } catch (const Failure& failure) {
          return failure.message();
        }
        return "";
      },
      "");
}

void addThreadsOption(CLI::App& command, std::int64_t& threads) {
  // More threads than any machine gives one process.
  constexpr std::int64_t kMostThreads = 4096;
  command
      .add_option("--threads", threads,
                  "Threads that run and score the turtles; the outputs are the same for any number "
                  "(default: the processors the process may run on)")
      ->type_name("N")
      ->transform(integerIn(1, kMostThreads));
}

void addRecordingOptions(CLI::App& command, RunOptions& recorded) {
  // Longer than any run, and well within the nanoseconds of the clock that times checkpoints.
  constexpr double kMostCheckpointSeconds = 1e9;
  CLI::App* run = &command;
  RunOptions* options = &recorded;
  run->add_option("--stats", options->stats, "Statistics as CSV (- for standard output)")
      ->type_name("FILE");
  run->add_option("--every", options->every,
                  "Record every K-th generation, g % K = 0, and the last")
      ->type_name("K")
      ->capture_default_str()
      ->transform(atLeastOne());
  CLI::Option* stats_option = run->get_option("--stats");
  run->add_flag("--diversity", options->diversity,
                "Add the diversity's columns to the statistics: the genotypes' entropy, the taxa, "
                "the phylogenetic diversity, the mean pairwise distance and the depth of the "
                "common ancestor of the living")
      ->needs(stats_option);
  CLI::Option* best =
      run->add_option("--best", options->best, "The best turtles as JSON Lines")->type_name("FILE");
  run->add_option("--best-at", options->best_at,
                  "The best turtle of every recorded generation, or of the last one only")
      ->type_name("WHEN")
      ->capture_default_str()
      ->check(CLI::IsMember({"every", "end"}))
      ->needs(best);
  run->add_flag("--best-walk", options->best_walk,
                "Each best turtle's record with its walk, the [x, y] cells from the start on "
                "(a replay by turtles-lab trace gives it again)")
      ->needs(best);
  run->add_option("--best-every", options->best_every,
                  "Record the best turtle of every K-th generation, g % K = 0, and the last "
                  "(by default as --every)")
      ->type_name("K")
      ->transform(atLeastOne())
      ->needs(best);
  CLI::Option* reports =
      run->add_option("--reports", options->reports,
                      "The reports of generations 0, 500, ... as turtles prints them")
          ->type_name("FILE");
  run->add_flag("--plain", options->plain, "The reports as plain text, without control sequences")
      ->needs(reports);
  CLI::Option* checkpoint =
      run->add_option("--checkpoint", options->checkpoint,
                      "Keep the run's whole state in FILE, for turtles-lab resume")
          ->type_name("FILE");
  CLI::Option* every_generations = run->add_option("--checkpoint-every", options->checkpoint_every,
                                                   "A checkpoint every K generations")
                                       ->type_name("K")
                                       ->transform(atLeastOne())
                                       ->needs(checkpoint);
  run->add_option("--checkpoint-seconds", options->checkpoint_seconds,
                  "A checkpoint every S seconds of wall time (default 60), the first after the "
                  "first generation and the next ones on an interval that doubles from 1 s to S")
      ->type_name("S")
      ->transform(secondsIn(kMostCheckpointSeconds))
      ->needs(checkpoint)
      ->excludes(every_generations);
  run->add_option("--manifest", options->manifest,
                  "How the run was made and how far it went, as JSON")
      ->type_name("FILE");
  CLI::Option* phylogeny =
      run->add_option("--phylogeny", options->phylogeny,
                      "Who descends from whom, as the ALife standard's phylogeny CSV, written "
                      "at the end: the living turtles and their ancestors")
          ->type_name("FILE");
  run->add_flag("--phylogeny-all", options->phylogeny_all,
                "Keep every turtle in the phylogeny, not only the ancestry of the living")
      ->needs(phylogeny);
  run->add_option("--phylogeny-every", options->phylogeny_every,
                  "The phylogeny of every K-th generation too, g % K = 0, and the last: the "
                  "snapshots follow one another in the one file, each row led by its generation")
      ->type_name("K")
      ->transform(atLeastOne())
      ->needs(phylogeny);
  run->add_option("--lineage", options->lineage,
                  "The line of descent of the last generation's best turtle as JSON Lines, "
                  "written at the end")
      ->type_name("FILE");
  CLI::Option* population =
      run->add_option("--population", options->population,
                      "Every turtle of every recorded generation as JSON Lines; a snapshot takes "
                      "about population x (genome words x (bits/4 + 3) + 80) bytes: 46 KB on the "
                      "shipped example, 3.1 MB on configs/medium.json")
          ->type_name("FILE");
  run->add_option("--population-every", options->population_every,
                  "Record the population of every K-th generation, g % K = 0, and the last "
                  "(by default those that turtles reports)")
      ->type_name("K")
      ->capture_default_str()
      ->transform(atLeastOne())
      ->needs(population);
}

void addRunCommand(CLI::App& app, const std::vector<std::string>& command_line) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand(
      "run", "Run generations 0 to G-1 as turtles runs them for the same seed, without pauses.");
  run->add_option("--generations", options->generations, "Generations to run")
      ->required()
      ->type_name("G")
      ->transform(atLeastOne());
  run->add_option("--seed", options->seed, "The seed, as turtles takes it (default: the clock)")
      ->type_name("N")
      ->check(seedValidator());
  run->add_option("--config", options->config, "The configuration")
      ->type_name("FILE")
      ->capture_default_str();
  addStrictOption(*run, options->strict);
  addThreadsOption(*run, options->threads);
  addRecordingOptions(*run, *options);
  run->footer(
      "Files are written as the run goes, a generation's rows at a time and in whole rows: a\n"
      "link is followed, a device or a pipe written in place, a file that another run writes\n"
      "refused; a name ending in .gz or .zst is written compressed (zlib, libzstd), a member\n"
      "a generation. Exit status:\n"
      "  0         every generation done\n"
      "  3         the population died out: its rows kept, the report of turtles on stderr\n"
      "  130, 143  stopped by SIGINT or SIGTERM after the generation in progress (and its\n"
      "            checkpoint, to go on with turtles-lab resume); a second signal stops at\n"
      "            once, between two rows\n"
      "  1         a failure, with the report of turtles; a failed write names its file\n"
      "  above 100 a usage error, before any file\n"
      "With --checkpoint the whole state of the run is written after the first generation,\n"
      "then every 60 s at most (or as asked) and at the end; turtles-lab resume FILE goes on\n"
      "from it, to the bytes of a run never stopped. The checkpoint and the manifest are\n"
      "replaced whole (a link is followed), locked while the run lasts; a checkpoint must be a\n"
      "file, a manifest on a device is written in place.\n");
  run->callback([options, command_line] { runCommand(*options, command_line); });
}

}  // namespace turtles::lab
