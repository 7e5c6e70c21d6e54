// Runs whose first population is chosen rather than drawn: copies of one ancestor's genome, or a
// population snapshot that an earlier run wrote.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "input_type.hpp"
#include "parameters.hpp"
#include "run_state.hpp"

namespace turtles::lab {

// Where the first population comes from; both empty for one drawn from the seed.
struct ChosenStart {
  std::string ancestor;  // a --best file, a --lineage file or a disasm listing
  std::string snapshot;  // a --population file
};

// The run of `seed` and `input` as prepareRun makes it (the random source seeded, the map drawn
// from it), its first population then taken from the start chosen instead of drawn: the
// population copies of the ancestor (the last record of a --best or --lineage file, or the words
// of a disasm listing), or the turtles of the last generation of a snapshot, in their order.
// Raises ValueError naming the file when it holds no such genomes, or genomes of another width or
// length, or a snapshot of another population size. `start` receives what the manifest says of
// it.
RunState startRunFrom(const ChosenStart& chosen, std::int64_t seed, const Input& input,
                      const EvolutionParameters& parameters, nlohmann::ordered_json& start);

}  // namespace turtles::lab
