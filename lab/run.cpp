#include "run.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config.hpp"
#include "driver.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "recorders.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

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
};

// The outputs of a run, each open while the run lasts.
struct RunOutputs {
  std::optional<OutputFile> stats;
  std::optional<OutputFile> best;
  std::optional<OutputFile> reports;

  void commit() {
    for (std::optional<OutputFile>* file : {&stats, &best, &reports}) {
      if (*file) (*file)->commit();
    }
  }
};

// Two outputs may not name the same file, nor both standard output: they would mix.
void checkDistinctOutputs(const RunOptions& options) {
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& [flag, path] :
       {std::pair{"--stats", &options.stats}, std::pair{"--best", &options.best},
        std::pair{"--reports", &options.reports}}) {
    if (path->empty()) continue;
    std::error_code error;
    std::string canonical =
        std::filesystem::weakly_canonical(std::filesystem::absolute(*path), error).string();
    if (error || *path == "-") canonical = *path;
    for (const auto& [other_flag, other] : named) {
      if (other == canonical) {
        throw CLI::ValidationError(std::string(flag) + " and " + other_flag +
                                   " name the same file: " + *path);
      }
    }
    named.emplace_back(flag, canonical);
  }
}

void runGenerations(const RunOptions& options, RunState& run, RunOutputs& outputs) {
  const std::int64_t last = options.generations - 1;
  const Cadence cadence{options.every};
  SharedStatistics shared;
  // The report first, so that its CPU figure is taken where turtles takes it.
  std::optional<ReportRecorder> reports;
  std::optional<StatisticsRecorder> stats;
  std::optional<BestRecorder> best;
  if (outputs.reports) {
    run.observers.push_back(&reports.emplace(outputs.reports->out(), options.plain, shared));
  }
  if (outputs.stats) {
    run.observers.push_back(&stats.emplace(outputs.stats->out(), cadence, shared, run));
  }
  if (outputs.best) {
    run.observers.push_back(
        &best.emplace(outputs.best->out(), cadence, options.best_at == "end", last, shared));
  }
  ProgressBar progress(options.generations);
  try {
    for (std::int64_t g = 0; g <= last; ++g) {
      generation(run, g);
      progress.update(g + 1);
    }
  } catch (const Failure&) {
    progress.clear();
    throw;
  }
  progress.finish();
}

void runCommand(const RunOptions& options) {
  checkDistinctOutputs(options);
  // Everything that can fail before the first generation, the start-up included, does so before
  // any output exists.
  const std::int64_t seed = options.seed.empty() ? clockSeed() : parseSeed(options.seed);
  RunState run = startRun(seed, loadInput(options.config));
  RunOutputs outputs;
  if (!options.stats.empty()) outputs.stats.emplace(options.stats);
  if (!options.best.empty()) outputs.best.emplace(options.best);
  if (!options.reports.empty()) outputs.reports.emplace(options.reports);
  runGenerations(options, run, outputs);
  outputs.commit();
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

CLI::Validator atLeastOne() {
  return CLI::Range(std::int64_t{1}, std::numeric_limits<std::int64_t>::max()).description("");
}

void addRunCommand(CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand(
      "run", "Run generations 0 to G-1 as turtles runs them for the same seed, without pauses.");
  run->add_option("--generations", options->generations, "Generations to run")
      ->required()
      ->type_name("G")
      ->check(atLeastOne());
  run->add_option("--seed", options->seed, "The seed, as turtles takes it (default: the clock)")
      ->type_name("N")
      ->check(seedValidator());
  run->add_option("--config", options->config, "The configuration")
      ->type_name("FILE")
      ->capture_default_str();
  run->add_option("--stats", options->stats, "Statistics as CSV (- for standard output)")
      ->type_name("FILE");
  run->add_option("--every", options->every, "Record every K-th generation: g % K = 0")
      ->type_name("K")
      ->capture_default_str()
      ->check(atLeastOne());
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
  run->footer(
      "Files appear when the run succeeds (written as FILE.tmp, then renamed). Failures end with\n"
      "the report of turtles and exit status 1; usage errors with a message before any file.\n");
  run->callback([options] { runCommand(*options); });
}

}  // namespace turtles::lab
