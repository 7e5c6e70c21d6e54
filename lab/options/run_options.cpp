// The options of a run as a checkpoint keeps them, apart from the command that takes them, so
// that whatever reads or writes a checkpoint needs nothing of the command line.
#include "options/run_options.hpp"

#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "options/schedule.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

std::string absolutePath(const std::string& path) {
  if (path.empty() || path == "-") return path;
  return std::filesystem::absolute(path).lexically_normal().string();
}

std::string_view bestAtName(BestAt when) {
  return when == BestAt::End ? "end" : "every";
}

nlohmann::json optionsJson(const RunOptions& options) {
  nlohmann::json json = {{"generations", options.generations},
                         {"set", options.settings},
                         {"at", options.schedule},
                         {"stats", absolutePath(options.stats)},
                         {"every", options.every},
                         {"best", absolutePath(options.best)},
                         {"best_at", std::string(bestAtName(options.best_at))},
                         {"reports", absolutePath(options.reports)},
                         {"plain", options.plain},
                         {"checkpoint", absolutePath(options.checkpoint)},
                         {"checkpoint_every", options.checkpoint_every},
                         {"checkpoint_seconds", options.checkpoint_seconds},
                         {"manifest", absolutePath(options.manifest)},
                         {"phylogeny", absolutePath(options.phylogeny)},
                         {"phylogeny_all", options.phylogeny_all},
                         {"lineage", absolutePath(options.lineage)},
                         {"population", absolutePath(options.population)},
                         {"population_every", options.population_every},
                         {"best_walk", options.best_walk}};
  // Kept only when asked for, so that a run without them keeps the checkpoint it always had.
  if (options.best_every != 0) json["best_every"] = options.best_every;
  if (options.phylogeny_every != 0) json["phylogeny_every"] = options.phylogeny_every;
  if (options.diversity) json["diversity"] = true;
  const StopRules& rules = options.stop_rules;
  if (!rules.until.empty() || rules.stagnation != 0 || rules.max_seconds != 0) {
    json["stop_rules"] = stopRulesJson(rules);
  }
  return json;
}

RunOptions optionsFrom(const CheckedJson& json) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  RunOptions options;
  // A checkpoint of the Python module asks for the generations it has done, maybe none.
  options.generations = json["generations"].integer(0, kMost);
  // A checkpoint from before --set has none.
  if (json.has("set")) {
    const CheckedJson settings = json["set"];
    for (std::size_t k = 0; k < settings.size(); ++k) {
      options.settings.push_back(settings[k].text());
    }
  }
  if (json.has("at")) {
    const CheckedJson schedule = json["at"];
    for (std::size_t k = 0; k < schedule.size(); ++k) {
      std::string change = schedule[k].text();
      try {
        scheduledChange(change);
      } catch (const Failure& failure) {
        schedule[k].fail(failure.message());
      }
      options.schedule.push_back(std::move(change));
    }
  }
  options.stats = json["stats"].text();
  options.every = json["every"].integer(1, kMost);
  options.best = json["best"].text();
  const std::string best_at = json["best_at"].text();
  if (best_at != bestAtName(BestAt::Every) && best_at != bestAtName(BestAt::End)) {
    json["best_at"].fail("is neither \"every\" nor \"end\"");
  }
  options.best_at = best_at == bestAtName(BestAt::End) ? BestAt::End : BestAt::Every;
  options.reports = json["reports"].text();
  options.plain = json["plain"].boolean();
  options.checkpoint = json["checkpoint"].text();
  options.checkpoint_every = json["checkpoint_every"].integer(0, kMost);
  // Beyond a year between checkpoints, the clock's duration would overflow for nothing.
  options.checkpoint_seconds = json["checkpoint_seconds"].number(1e-9, 3.2e7);
  options.manifest = json["manifest"].text();
  options.phylogeny = json["phylogeny"].text();
  options.phylogeny_all = json["phylogeny_all"].boolean();
  options.lineage = json["lineage"].text();
  options.population = json["population"].text();
  options.population_every = json["population_every"].integer(1, kMost);
  // A checkpoint of an earlier version wrote every best turtle with its walk.
  options.best_walk = !json.has("best_walk") || json["best_walk"].boolean();
  if (json.has("best_every")) options.best_every = json["best_every"].integer(1, kMost);
  if (json.has("phylogeny_every")) {
    options.phylogeny_every = json["phylogeny_every"].integer(1, kMost);
  }
  options.diversity = json.has("diversity") && json["diversity"].boolean();
  // A checkpoint from before the stop rules has none.
  if (json.has("stop_rules")) options.stop_rules = stopRulesFrom(json["stop_rules"]);
  return options;
}

}  // namespace turtles::lab
