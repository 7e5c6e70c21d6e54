#include "commands/run.hpp"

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

#include "checkpoints/restore.hpp"
#include "config.hpp"
#include "driver.hpp"
#include "history/history.hpp"
#include "options/chosen_start.hpp"
#include "options/configuration.hpp"
#include "options/integer_option.hpp"
#include "options/schedule.hpp"
#include "options/settings.hpp"
#include "outputs/output_file.hpp"
#include "outputs/recorders.hpp"
#include "running/progress.hpp"
#include "running/run_observers.hpp"
#include "running/stop_request.hpp"
#include "running/stop_rules.hpp"
#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "threads/run_threads.hpp"

namespace turtles::lab {

namespace {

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

// What a run that a rule ended says on standard error: which rule, after which generation, and
// how to go on when it keeps a checkpoint.
std::string ruleNotice(RunOutcome outcome, std::int64_t done, const RunOptions& options) {
  const StopRules& rules = options.stop_rules;
  std::string notice = "turtles-lab: ";
  if (outcome == RunOutcome::Reached) {
    notice += "--until " + rules.until + " was met";
  } else if (outcome == RunOutcome::Stagnant) {
    notice += "the top score did not rise for " + std::to_string(rules.stagnation) +
              " generations (--stagnation)";
  } else {
    notice += "--max-seconds " + exactNumber(rules.max_seconds) + " leaves no time for another";
  }
  notice += " after generation " + std::to_string(done - 1) + " of " +
            std::to_string(options.generations) + "; the outputs hold generations 0 to " +
            std::to_string(done - 1) + ".\n";
  if (!options.checkpoint.empty()) {
    notice += "To go on: turtles-lab resume " + options.checkpoint + "\n";
  }
  return notice;
}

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
  // The wall time that --max-seconds counts, from before anything of the run is written.
  const auto started = TimeLimitRule::Clock::now();
  const std::int64_t first = run.generation();
  const std::int64_t last = options.generations - 1;
  const Cadence cadence{options.every, last};
  SharedStatistics shared;
  // The report first, so that its CPU figure is taken where turtles takes it.
  std::optional<ReportRecorder> reports;
  std::optional<StatisticsRecorder> stats;
  std::optional<BestRecorder> best;
  std::vector<CheckpointState*> states;
  if (OutputFile* file = outputs.find(OutputKind::Reports)) {
    run.addObserver(&reports.emplace(file->row(), options.plain, shared));
  }
  if (OutputFile* file = outputs.find(OutputKind::Stats)) {
    // A resumed run's statistics already have their header.
    run.addObserver(
        &stats.emplace(file->row(), cadence, shared, run, resumed == nullptr, options.diversity));
    states.push_back(&*stats);
  }
  if (OutputFile* file = outputs.find(OutputKind::Best)) {
    const OutputEntry& entry = outputEntry(OutputKind::Best);
    const bool at_end = writingOf(entry, options) == Writing::AtEnd;
    run.addObserver(&best.emplace(file->row(), Cadence{cadenceOf(entry, options), last}, at_end,
                                  last, shared, options.best_walk));
  }
  std::optional<ScheduleObserver> changes;
  if (!options.schedule.empty()) {
    run.addObserver(&changes.emplace(options.schedule));
    changes->start(run);
  }
  std::optional<HistoryRecorder> history;
  OutputFile* phylogeny = outputs.find(OutputKind::Phylogeny);
  OutputFile* lineage = outputs.find(OutputKind::Lineage);
  OutputFile* population = outputs.find(OutputKind::Population);
  if (phylogeny != nullptr || lineage != nullptr || population != nullptr) {
    HistoryOutputs recorded;
    if (phylogeny != nullptr) recorded.phylogeny = &phylogeny->row();
    if (lineage != nullptr) recorded.lineage = &lineage->row();
    if (population != nullptr) recorded.population = &population->row();
    recorded.population_cadence = Cadence{options.population_every, last};
    const OutputEntry& tree = outputEntry(OutputKind::Phylogeny);
    if (writingOf(tree, options) == Writing::Cadence) {
      recorded.phylogeny_cadence = Cadence{cadenceOf(tree, options), last};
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
  // The rules after the recorders, to ask for the end once a generation is written whole.
  StopRuleObservers rules(
      options.stop_rules, run, shared, last,
      resumed != nullptr && resumed->observers.contains(std::string(StagnationRule::kSection)),
      started);
  rules.addTo(run, states);
  if (resumed != nullptr) {
    // A resume that adds --stagnation counts from its first generation.
    const std::string caches[] = {std::string(StatisticsRecorder::kSection),
                                  std::string(StagnationRule::kSection)};
    restoreObservers(*resumed, run, states, caches);
  }
  // One thread is the program's own loop; more share out each generation's runs and scores and
  // its refill's draws.
  noteThreadsBeyondAffinity(options);
  const std::int64_t threads = threadsOf(options);
  std::optional<RunThreads> run_threads;
  if (threads > 1) {
    run_threads.emplace(static_cast<int>(threads)).attach(run);
    run_threads->runNoneAheadFrom(last);
    if (stats) stats->shareHashes(&*run_threads);
    rules.shareHashes(&*run_threads);
  }
  manifest.generations_asked = options.generations;
  manifest.checkpoint = absolutePath(options.checkpoint);
  // After the recorders, which build the rows that these write, keep and count.
  OutputsObserver rows(outputs, first, last);
  ProgressObserver progress(options.generations);
  CheckpointObserver checkpoints(options, outputs, manifest, states, first);
  ManifestObserver manifest_file(outputs, manifest, first, rows, checkpoints);
  for (GenerationObserver* observer :
       std::initializer_list<GenerationObserver*>{&rows, &progress, &checkpoints, &manifest_file}) {
    run.addObserver(observer);
  }
  RunOutcome outcome = RunOutcome::Running;
  try {
    outcome = stepGenerations(run, last, [] { return stopRequest() != 0; });
    run.end(run.generation() - 1, outcome);
  } catch (const Failure& failure) {
    outputs.discardGeneration();
    // A population that died out is an outcome, and its last generation is kept whole.
    if (rows.diedOut()) run.setGeneration(run.generation() + 1);
    run.end(run.generation() - 1, RunOutcome::Failed);
    run.clearObservers();
    if (!rows.diedOut()) throw;
    // An outcome, not a failure: told apart by its exit status, with the report of turtles.
    std::fflush(stdout);
    std::fputs(formatFailureReport(failure).c_str(), stderr);
    throw CLI::RuntimeError(kExtinctExitStatus);
  }
  run.clearObservers();
  // A stop that comes during the last generation finds the run complete: nothing to go on with.
  const int signal_number = outcome == RunOutcome::Interrupted ? stopRequest() : 0;
  if (signal_number != 0) {
    std::fputs(stopNotice(signal_number, first, run.generation(), options).c_str(), stderr);
    throw CLI::RuntimeError(stopExitStatus(signal_number));
  }
  if (outcome == RunOutcome::Reached || outcome == RunOutcome::Stagnant ||
      outcome == RunOutcome::TimeLimit) {
    std::fputs(ruleNotice(outcome, run.generation(), options).c_str(), stderr);
    if (outcome == RunOutcome::TimeLimit) throw CLI::RuntimeError(kTimeLimitExitStatus);
  }
}

namespace {

void runCommand(const RunOptions& options, const std::vector<std::string>& command_line) {
  std::vector<std::pair<std::string, std::string>> files = filesOf(options);
  // Read before any output is opened, a start's file would be lost in one.
  files.emplace_back("--ancestor", options.ancestor);
  files.emplace_back("--start-from", options.start_from);
  checkDistinctFiles(files, options.config);
  // A stop before the first generation ends the run before any output exists.
  armStopRequests();
  Manifest manifest;
  manifest.command_line = command_line;
  manifest.schedule = options.schedule;
  manifest.start_time = utcNow();
  // Everything that can fail before the first generation, the start-up included, does so before
  // any output exists.
  const std::int64_t seed = options.seed.empty() ? clockSeed() : parseSeed(options.seed);
  manifest.seed = seed;
  manifest.input = loadConfiguration(options.config, manifest.configuration, options.strict);
  applySettings(manifest.input, manifest.parameters, options.settings);
  checkSetConfiguration(manifest.input, options.config, options.settings);
  RunState run = options.ancestor.empty() && options.start_from.empty()
                     ? startRunOnThreads(seed, manifest.input, static_cast<int>(threadsOf(options)),
                                         kLeastFirstDrawsPerThread, manifest.parameters)
                     : startRunFrom({options.ancestor, options.start_from}, seed, manifest.input,
                                    manifest.parameters, manifest.start);
  if (recordOutputsOf(options).empty()) {
    // Not an error: such a run still times a configuration or shows that it runs. A newcomer
    // who expected a record learns at once where to ask for one.
    std::fputs(
        ("turtles-lab run: no " + recordOptionsSentence() + ": nothing of this run is recorded\n")
            .c_str(),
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

namespace {

// The table of outputs as the help text lists it: when each is written, and what a resume does.
std::string outputsFooter() {
  std::string footer = "Outputs, when each is written and what turtles-lab resume does with it:\n";
  for (const OutputEntry& entry : outputEntries()) {
    std::string option(entry.option);
    option.resize(std::max<std::size_t>(option.size() + 1, 14), ' ');
    footer += "  " + option + std::string(writingName(entry.writing)) + ";\n" +
              std::string(16, ' ') + std::string(onResumeName(entry.on_resume)) + "\n";
  }
  return footer +
         "  (--best-at end writes --best at the end, and an extension writes it again;\n"
         "  --best-every K records it on a cadence of its own; --phylogeny-every K writes the\n"
         "  phylogeny on that cadence too, its snapshots cut back and appended to on resume)\n";
}

}  // namespace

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

void addStopRuleOptions(CLI::App& command, StopRules& rules) {
  // Longer than any batch system's limit, and well within the nanoseconds of the steady clock.
  constexpr double kMostSeconds = 1e9;
  // Checked as it is read, so that an empty condition is refused rather than taken for none.
  command
      .add_option_function<std::string>(
          "--until",
          [&rules](const std::string& text) {
            parseUntil(text);
            rules.until = text;
          },
          "End after the first generation whose statistics meet EXPR, a column of --stats, "
          "one of >=, >, <=, <, ==, != and a number (as top_score>=2900); outcome reached")
      ->type_name("EXPR");
  command
      .add_option("--stagnation", rules.stagnation,
                  "End once the top score has not risen for K generations; outcome stagnant")
      ->type_name("K")
      ->transform(atLeastOne());
  command
      .add_option("--max-seconds", rules.max_seconds,
                  "End, with a checkpoint when one is kept, after the generation past which less "
                  "than twice the longest generation is left of S seconds of wall time; outcome "
                  "time-limit")
      ->type_name("S")
      ->transform(secondsIn(kMostSeconds));
}

void addRecordingOptions(CLI::App& command, const std::shared_ptr<RunOptions>& options) {
  // Longer than any run, and well within the nanoseconds of the clock that times checkpoints.
  constexpr double kMostCheckpointSeconds = 1e9;
  CLI::App* run = &command;
  // Each output's option from the table, with the options that shape it right after it.
  for (const OutputEntry& entry : outputEntries()) {
    CLI::Option* output = run->add_option(std::string(entry.option), options.get()->*entry.path,
                                          std::string(entry.help))
                              ->type_name("FILE");
    switch (entry.kind) {
      case OutputKind::Stats:
        run->add_option("--every", options->every,
                        "Record every K-th generation, g % K = 0, and the last")
            ->type_name("K")
            ->capture_default_str()
            ->transform(atLeastOne());
        run->add_flag("--diversity", options->diversity,
                      "Add the diversity's columns to the statistics: the genotypes' entropy, the "
                      "taxa, the phylogenetic diversity, the mean pairwise distance and the depth "
                      "of the common ancestor of the living")
            ->needs(output);
        break;
      case OutputKind::Best:
        run->add_option_function<std::string>(
               "--best-at",
               [options](const std::string& when) {
                 options->best_at = when == bestAtName(BestAt::End) ? BestAt::End : BestAt::Every;
               },
               "The best turtle of every recorded generation, or of the last one only")
            ->type_name("WHEN")
            ->default_str(std::string(bestAtName(BestAt::Every)))
            ->check(CLI::IsMember(
                {std::string(bestAtName(BestAt::Every)), std::string(bestAtName(BestAt::End))}))
            ->needs(output);
        run->add_flag("--best-walk", options->best_walk,
                      "Each best turtle's record with its walk, the [x, y] cells from the start on "
                      "(a replay by turtles-lab trace gives it again)")
            ->needs(output);
        run->add_option("--best-every", options->best_every,
                        "Record the best turtle of every K-th generation, g % K = 0, and the last "
                        "(by default as --every)")
            ->type_name("K")
            ->transform(atLeastOne())
            ->needs(output);
        break;
      case OutputKind::Reports:
        run->add_flag("--plain", options->plain,
                      "The reports as plain text, without control sequences")
            ->needs(output);
        break;
      case OutputKind::Phylogeny:
        run->add_flag("--phylogeny-all", options->phylogeny_all,
                      "Keep every turtle in the phylogeny, not only the ancestry of the living")
            ->needs(output);
        run->add_option("--phylogeny-every", options->phylogeny_every,
                        "The phylogeny of every K-th generation too, g % K = 0, and the last: the "
                        "snapshots follow one another in the one file, each row led by its "
                        "generation")
            ->type_name("K")
            ->transform(atLeastOne())
            ->needs(output);
        break;
      case OutputKind::Lineage:
        break;
      case OutputKind::Population:
        run->add_option("--population-every", options->population_every,
                        "Record the population of every K-th generation, g % K = 0, and the last "
                        "(by default those that turtles reports)")
            ->type_name("K")
            ->capture_default_str()
            ->transform(atLeastOne())
            ->needs(output);
        break;
      case OutputKind::Checkpoint: {
        CLI::Option* every_generations =
            run->add_option("--checkpoint-every", options->checkpoint_every,
                            "A checkpoint every K generations")
                ->type_name("K")
                ->transform(atLeastOne())
                ->needs(output);
        run->add_option("--checkpoint-seconds", options->checkpoint_seconds,
                        "A checkpoint every S seconds of wall time (default 60), the first after "
                        "the first generation and the next ones on an interval that doubles from "
                        "1 s to S")
            ->type_name("S")
            ->transform(secondsIn(kMostCheckpointSeconds))
            ->needs(output)
            ->excludes(every_generations);
        break;
      }
      case OutputKind::Manifest:
        break;
    }
  }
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
  addSetOption(*run, options->settings);
  run->add_option("--at", options->schedule,
                  "An evolution parameter's value from generation G on, before its selection, "
                  "or with map=SEED the treasures of SEED's layout from generation G on "
                  "(repeatable; a resumed run makes those still to come)")
      ->type_name("G:NAME=VALUE")
      ->allow_extra_args(false)
      ->check(scheduleValidator());
  CLI::Option* ancestor =
      run->add_option("--ancestor", options->ancestor,
                      "Start from population copies of one genome: the last record of a --best "
                      "or --lineage file, or a disasm listing")
          ->type_name("FILE");
  run->add_option("--start-from", options->start_from,
                  "Start from the last generation of a --population file")
      ->type_name("SNAPSHOT")
      ->excludes(ancestor);
  addRecordingOptions(*run, options);
  addThreadsOption(*run, options->threads);
  addStopRuleOptions(*run, options->stop_rules);
  run->footer(
      std::string(
          "Files are written as the run goes, a generation's rows at a time and in whole rows: a\n"
          "link is followed, a device or a pipe written in place, a file that another run writes\n"
          "refused; a name ending in .gz or .zst is written compressed (zlib, libzstd), a member\n"
          "a generation. Exit status:\n"
          "  0         every generation done, or a stop rule met (--until, --stagnation)\n"
          "  3         the population died out: its rows kept, the report of turtles on stderr\n"
          "  75        --max-seconds spent, after the generation in progress and its checkpoint\n"
          "            (EX_TEMPFAIL: a batch job to run again as turtles-lab resume)\n"
          "  130, 143  stopped by SIGINT or SIGTERM after the generation in progress (and its\n"
          "            checkpoint, to go on with turtles-lab resume); a second signal stops at\n"
          "            once, between two rows\n"
          "  1         a failure, with the report of turtles; a failed write names its file\n"
          "  above 100 a usage error, before any file\n"
          "With --checkpoint the whole state of the run is written after the first generation,\n"
          "then every 60 s at most (or as asked) and at the end; turtles-lab resume FILE goes on\n"
          "from it, to the bytes of a run never stopped. The checkpoint and the manifest are\n"
          "replaced whole (a link is followed), locked while the run lasts; a checkpoint must be "
          "a\n"
          "file, a manifest on a device is written in place.\n") +
      outputsFooter());
  run->callback([options, command_line] { runCommand(*options, command_line); });
}

}  // namespace turtles::lab
