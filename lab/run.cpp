#include "run.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "configuration.hpp"
#include "driver.hpp"
#include "integer_option.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "recorders.hpp"
#include "run_threads.hpp"
#include "runtime/failure.hpp"
#include "stop_request.hpp"

namespace turtles::lab {

namespace {

// More threads than any machine gives one process.
constexpr std::int64_t kMostThreads = 4096;

struct RunOptions {
  std::int64_t generations = 0;
  std::string seed;  // empty for the clock seed
  std::string config = "input.json";
  std::string stats;
  std::int64_t every = 1;
  std::string best;
  std::string best_at = "every";
  std::string reports;
  bool plain = false;
  std::int64_t threads = 0;  // 0 for the processors the process may run on
};

// The outputs of a run, each open while the run lasts. Every generation's rows are written
// together once the generation is done, so that all files hold the same generations, whole.
class RunOutputs {
 public:
  std::optional<OutputFile> stats;
  std::optional<OutputFile> best;
  std::optional<OutputFile> reports;

  // Opens the outputs that the options name; one that cannot be opened raises, and the ones
  // opened before it go as they came.
  void open(const RunOptions& options) {
    for (const auto& [file, path] :
         {std::pair{&stats, &options.stats}, std::pair{&best, &options.best},
          std::pair{&reports, &options.reports}}) {
      if (!path->empty()) open_[count_++] = &file->emplace(*path);
    }
  }

  // Writes the rows built in the generation just done. When one file fails, every file is cut
  // back to the generation before, and the failure names the file.
  void writeGeneration() {
    const RowsBeingWritten writing;
    std::array<std::int64_t, kMost> lengths{};
    for (std::size_t k = 0; k < count_; ++k) {
      // Earlier files are emptied all together, before any of them gets a row.
      open_[k]->clearEarlier();
      lengths[k] = open_[k]->length();
    }
    try {
      for (std::size_t k = 0; k < count_; ++k) open_[k]->writeRow();
    } catch (const Failure&) {
      for (std::size_t k = 0; k < count_; ++k) {
        if (open_[k]->isRegularFile()) open_[k]->truncate(lengths[k]);
      }
      throw;
    }
  }

  // Forgets the rows of a generation that did not end.
  void discardGeneration() {
    for (std::size_t k = 0; k < count_; ++k) open_[k]->discardRow();
  }

 private:
  static constexpr std::size_t kMost = 3;
  std::array<OutputFile*, kMost> open_{};  // the open ones, in the order they are written
  std::size_t count_ = 0;
};

// Two outputs may not be one file, nor both standard output: they would mix.
void checkDistinctOutputs(const RunOptions& options) {
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& [flag, path] :
       {std::pair{"--stats", &options.stats}, std::pair{"--best", &options.best},
        std::pair{"--reports", &options.reports}}) {
    if (path->empty()) continue;
    const std::string identity = outputIdentity(*path);
    for (const auto& [other_flag, other] : named) {
      if (other == identity) {
        throw CLI::ValidationError(std::string(other_flag) + " and " + flag +
                                   " name the same file: " + *path);
      }
    }
    named.emplace_back(flag, identity);
  }
}

// What a stop says on standard error: where the run stopped and what its outputs hold. This is
// where a run that keeps a checkpoint says how to resume it.
std::string stopNotice(int signal_number, std::int64_t done, std::int64_t generations) {
  std::string notice = "turtles-lab: stopped by " + std::string(stopSignalName(signal_number));
  if (done == 0) return notice + " before generation 0; no output was written.\n";
  const std::string last = std::to_string(done - 1);
  return notice + " after generation " + last + " of " + std::to_string(generations) +
         "; the outputs hold generations 0 to " + last + ".\n";
}

// Runs the generations; returns how many were done, fewer than asked when a stop came.
std::int64_t runGenerations(const RunOptions& options, RunState& run, RunOutputs& outputs) {
  const std::int64_t last = options.generations - 1;
  const Cadence cadence{options.every, last};
  SharedStatistics shared;
  // The report first, so that its CPU figure is taken where turtles takes it.
  std::optional<ReportRecorder> reports;
  std::optional<StatisticsRecorder> stats;
  std::optional<BestRecorder> best;
  if (outputs.reports) {
    run.observers.push_back(&reports.emplace(outputs.reports->row(), options.plain, shared));
  }
  if (outputs.stats) {
    run.observers.push_back(&stats.emplace(outputs.stats->row(), cadence, shared, run));
  }
  if (outputs.best) {
    run.observers.push_back(
        &best.emplace(outputs.best->row(), cadence, options.best_at == "end", last, shared));
  }
  ProgressBar progress(options.generations);
  std::int64_t g = 0;
  try {
    for (; g <= last && stopRequest() == 0; ++g) {
      try {
        generation(run, g);
      } catch (const Failure& failure) {
        // A population that died out is an outcome, and its last generation is kept whole.
        if (!isExtinction(failure)) throw;
        outputs.writeGeneration();
        throw;
      }
      outputs.writeGeneration();
      progress.update(g + 1);
    }
  } catch (const Failure&) {
    outputs.discardGeneration();
    progress.clear();
    throw;
  }
  if (g <= last) {
    progress.clear();
  } else {
    progress.finish();
  }
  return g;
}

void runCommand(const RunOptions& options) {
  checkDistinctOutputs(options);
  // A stop before the first generation ends the run before any output exists.
  armStopRequests();
  // Everything that can fail before the first generation, the start-up included, does so before
  // any output exists.
  const std::int64_t seed = options.seed.empty() ? clockSeed() : parseSeed(options.seed);
  RunState run = startRun(seed, loadConfiguration(options.config));
  if (options.stats.empty() && options.best.empty() && options.reports.empty()) {
    // Not an error: such a run still times a configuration or shows that it runs. A newcomer
    // who expected a record learns at once where to ask for one.
    std::fputs(
        "turtles-lab run: no --stats, --best or --reports: nothing of this run is recorded\n",
        stderr);
  }
  // One thread is the program's own loop; more share out each generation's runs and scores and
  // its refill's draws.
  const std::int64_t threads = options.threads == 0 ? availableThreads() : options.threads;
  std::optional<RunThreads> run_threads;
  if (threads > 1) run_threads.emplace(static_cast<int>(threads)).attach(run);
  std::int64_t done = 0;
  {
    RunOutputs outputs;
    outputs.open(options);
    done = runGenerations(options, run, outputs);
  }
  if (const int signal_number = stopRequest(); signal_number != 0) {
    std::fputs(stopNotice(signal_number, done, options.generations).c_str(), stderr);
    throw CLI::RuntimeError(stopExitStatus(signal_number));
  }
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

int exitStatusOf(const Failure& failure) {
  return isExtinction(failure) ? kExtinctExitStatus : 1;
}

void addRunCommand(CLI::App& app) {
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
  run->add_option("--stats", options->stats, "Statistics as CSV (- for standard output)")
      ->type_name("FILE");
  run->add_option("--every", options->every,
                  "Record every K-th generation, g % K = 0, and the last")
      ->type_name("K")
      ->capture_default_str()
      ->transform(atLeastOne());
  CLI::Option* best =
      run->add_option("--best", options->best, "The best turtles as JSON Lines")->type_name("FILE");
  run->add_option("--best-at", options->best_at,
                  "The best turtle of every recorded generation, or of the last one only")
      ->type_name("WHEN")
      ->capture_default_str()
      ->check(CLI::IsMember({"every", "end"}))
      ->needs(best);
  CLI::Option* reports =
      run->add_option("--reports", options->reports,
                      "The reports of generations 0, 500, ... as turtles prints them")
          ->type_name("FILE");
  run->add_flag("--plain", options->plain, "The reports as plain text, without control sequences")
      ->needs(reports);
  run->add_option("--threads", options->threads,
                  "Threads that run and score the turtles; the outputs are the same for any number "
                  "(default: the processors the process may run on)")
      ->type_name("N")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{kMostThreads}).description(""));
  run->footer(
      "Files are written as the run goes, a generation's rows at a time and in whole rows: a\n"
      "link is followed, a device or a pipe written in place, a file that another run writes\n"
      "refused. Exit status:\n"
      "  0         every generation done\n"
      "  3         the population died out: its rows kept, the report of turtles on stderr\n"
      "  130, 143  stopped by SIGINT or SIGTERM after the generation in progress; a second\n"
      "            signal stops at once, between two rows\n"
      "  1         a failure, with the report of turtles; a failed write names its file\n"
      "  above 100 a usage error, before any file\n");
  run->callback([options] { runCommand(*options); });
}

}  // namespace turtles::lab
