#include "run.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config.hpp"
#include "display.hpp"
#include "driver.hpp"
#include "genome_census.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "records.hpp"
#include "runtime/failure.hpp"
#include "statistics.hpp"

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

// Two outputs may not name the same file: the second would overwrite the first.
void checkDistinctOutputs(const RunOptions& options) {
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& [flag, path] :
       {std::pair{"--stats", &options.stats}, std::pair{"--best", &options.best},
        std::pair{"--reports", &options.reports}}) {
    if (path->empty() || *path == "-") continue;
    std::error_code error;
    std::string canonical =
        std::filesystem::weakly_canonical(std::filesystem::absolute(*path), error).string();
    if (error) canonical = *path;
    for (const auto& [other_flag, other] : named) {
      if (other == canonical) {
        throw CLI::ValidationError(std::string(flag) + " and " + other_flag +
                                   " name the same file: " + *path);
      }
    }
    named.emplace_back(flag, canonical);
  }
}

void runGenerations(const RunOptions& options, std::int64_t seed, const Input& input,
                    RunOutputs& outputs) {
  RunState run = startRun(seed, input, nullptr);
  if (outputs.stats) outputs.stats->out().piece(statisticsHeader());
  GenomeCensus census;
  ProgressBar progress(options.generations);
  const std::int64_t last = options.generations - 1;
  try {
    for (std::int64_t g = 0; g <= last; ++g) {
      const double start = threadCpuSeconds();
      const std::uint64_t runs_before = run.work.runs;
      runAndScore(run);

      const bool row = g % options.every == 0;
      const bool best = outputs.best && (options.best_at == "end" ? g == last : row);
      const bool report = isReportGeneration(g);
      // The report takes its time at every 500th generation, written or not, as turtles does.
      const double report_seconds = report ? takeReportSeconds(run) : 0.0;
      std::optional<PopulationStatistics> stats;
      GenerationCounts counts;
      if ((row && outputs.stats) || best || (report && outputs.reports)) {
        stats = populationStatistics(run.turtles, input);
      }
      if (row && outputs.stats) counts.distinct_genomes = census.distinctGenomes(run.turtles);
      if (best) {
        outputs.best->out().piece(bestTurtleLine(seed, g, input, *run.turtles.front()));
      }
      if (report && outputs.reports) {
        Output& out = outputs.reports->out();
        if (options.plain) {
          writePlainReport(g, seed, input, run.map, run.turtles, *stats, report_seconds, out);
        } else {
          beginReport(out);
          writeReport(g, seed, input, run.map, run.turtles, *stats, report_seconds, out);
          endReport(out);
        }
      }

      const std::size_t survivors = selectAndRefill(run, g);
      if (outputs.stats) census.forgetChildren(run.turtles, survivors);
      if (row && outputs.stats) {
        counts.runs = run.work.runs - runs_before;
        counts.cpu_seconds = threadCpuSeconds() - start;
        outputs.stats->out().piece(statisticsRow(g, *stats, counts));
      }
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
  // Everything that can fail before the first generation does so before any output exists.
  const std::int64_t seed = options.seed.empty() ? clockSeed() : parseSeed(options.seed);
  const Input input = loadInput(options.config);
  checkInput(input);
  RunOutputs outputs;
  if (!options.stats.empty()) outputs.stats.emplace(options.stats);
  if (!options.best.empty()) outputs.best.emplace(options.best);
  if (!options.reports.empty()) outputs.reports.emplace(options.reports);
  runGenerations(options, seed, input, outputs);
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
      "SEED");
}

void addRunCommand(CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand(
      "run", "Run generations 0 to G-1 without pauses, as turtles runs them for the same seed.");
  run->add_option("--generations", options->generations, "Generations to run")
      ->required()
      ->check(CLI::Range(std::int64_t{1}, INT64_MAX));
  run->add_option("--seed", options->seed, "The seed, as turtles takes it (default: the clock)")
      ->check(seedValidator());
  run->add_option("--config", options->config, "The configuration file")->capture_default_str();
  run->add_option("--stats", options->stats,
                  "Write per-generation statistics as CSV to FILE (- for standard output)");
  run->add_option("--every", options->every, "Record every K-th generation")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{1}, INT64_MAX));
  CLI::Option* best =
      run->add_option("--best", options->best, "Write the best turtle as JSON Lines to FILE");
  run->add_option("--best-at", options->best_at,
                  "Write the best turtle every K-th generation or only at the end")
      ->capture_default_str()
      ->check(CLI::IsMember({"every", "end"}))
      ->needs(best);
  CLI::Option* reports = run->add_option("--reports", options->reports,
                                         "Write the reports of every 500th generation to FILE");
  run->add_flag("--plain", options->plain, "Write the reports as plain text")->needs(reports);
  run->callback([options] { runCommand(*options); });
}

}  // namespace turtles::lab
