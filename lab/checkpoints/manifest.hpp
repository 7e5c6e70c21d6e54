// The manifest of a run: a JSON file that says how the run's outputs were made (the program and
// its command line, the seed and the configuration, how far the run went and how it ended).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "input_type.hpp"
#include "map_type.hpp"
#include "outputs/checked_json.hpp"
#include "parameters.hpp"
#include "run_outcome.hpp"

namespace turtles::lab {

// The present moment in UTC, as 2026-12-24T12:31:09Z.
std::string utcNow();

// An output of the run as the manifest lists it.
struct ManifestOutput {
  std::string option;  // the option that named it, as "--stats" or "--population"
  std::string path;
  std::int64_t rows = 0;  // records written: CSV rows below the header, JSON lines, reports
  std::int64_t bytes = 0;
};

// What the manifest records, gathered as the run goes.
struct Manifest {
  std::vector<std::string> command_line;                             // of the run that began it
  nlohmann::ordered_json resumes = nlohmann::ordered_json::array();  // each resume of the run
  std::int64_t seed = 0;
  // Where generation `from_generation` came from when not from the seed: a replay's checkpoint
  // and seed, an ancestor's file, a snapshot's file. Null for a run from its seed, whose manifest
  // then has no such member.
  nlohmann::ordered_json start;
  Input input;                        // as the run has it, after any --set
  EvolutionParameters parameters;     // as the run has them now
  std::vector<std::string> schedule;  // --at G:NAME=VALUE
  std::string configuration;          // the configuration's text
  std::vector<Location> treasures;
  std::int64_t generations_asked = 0;
  std::int64_t generations_done = 0;
  // How the run ended; `Running` only in the manifest inside a checkpoint taken on the way.
  RunOutcome outcome = RunOutcome::Running;
  std::string start_time;
  std::string end_time;
  std::vector<ManifestOutput> outputs;
  std::string checkpoint;  // empty without one
};

// The manifest as JSON, its members in a fixed order.
nlohmann::ordered_json manifestJson(const Manifest& manifest);

// Takes back from the manifest that a checkpoint holds what a resumed run goes on recording: its
// command line, resumes, seed and start time. The rest the resumed run sets anew.
// Each checked: raises ValueError naming the field that is not what it should be.
Manifest manifestFrom(const CheckedJson& json);

}  // namespace turtles::lab
