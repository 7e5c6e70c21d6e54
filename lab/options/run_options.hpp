// What a run was asked for, as its command line gives it and its checkpoint keeps it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/checked_json.hpp"
#include "running/stop_rules.hpp"

namespace turtles::lab {

// Which generations' best turtles a run records.
enum class BestAt {
  Every,  // every generation that the statistics record
  End,    // the last one only
};

// As --best-at and a checkpoint spell it: "every", "end".
std::string_view bestAtName(BestAt when);

// What a run was asked for; a checkpoint keeps it for the resume.
struct RunOptions {
  std::int64_t generations = 0;
  std::string seed;  // empty for the clock seed
  std::string config = "input.json";
  // --set NAME=VALUE, in order: configuration values over the file's, and evolution parameters.
  std::vector<std::string> settings;
  // --at G:NAME=VALUE, in order: a parameter's value from generation G on.
  std::vector<std::string> schedule;
  std::string stats;
  std::int64_t every = 1;
  std::string best;
  BestAt best_at = BestAt::Every;
  bool best_walk = false;       // each best turtle's record with its walk, as before 1.x wrote
  std::int64_t best_every = 0;  // the best turtles' cadence; 0 for that of --every
  std::string reports;
  bool plain = false;
  std::string checkpoint;
  std::int64_t checkpoint_every = 0;  // generations between checkpoints; 0 to go by the clock
  double checkpoint_seconds = 60.0;   // wall-clock seconds between checkpoints
  bool strict = false;  // refuse a configuration key that no configuration has (not checkpointed:
                        // a resume reads no configuration file)
  std::string manifest;
  std::string phylogeny;
  bool phylogeny_all = false;
  // The phylogeny of every K-th generation too; 0 for the end only.
  std::int64_t phylogeny_every = 0;
  bool diversity = false;  // the statistics' diversity columns
  std::string lineage;
  std::string population;
  // Snapshots are large (a population's genomes each): by default at the generations that
  // turtles reports.
  std::int64_t population_every = 500;
  // Where the first population comes from when not drawn from the seed (not checkpointed: it
  // matters only at generation 0, and the manifest keeps it).
  std::string ancestor;
  std::string start_from;
  // The threads of the run, 0 for the processors the process may run on. A checkpoint does not
  // keep them: the outputs are the same for any number.
  std::int64_t threads = 0;
  StopRules stop_rules;
};

// An output's path as a resume finds it from any directory: absolute, "-" as it is.
std::string absolutePath(const std::string& path);

// The options as a checkpoint keeps them, output paths made absolute; and back, each checked.
nlohmann::json optionsJson(const RunOptions& options);
RunOptions optionsFrom(const CheckedJson& json);

}  // namespace turtles::lab
