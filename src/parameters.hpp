// The rules' own constants as values a run can be given: the mutation rate and the selection's
// curve. turtles always runs with the defaults; a tool may set others.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace turtles {

// The probability that a gene takes the child's fresh random word: fresh of out_of, in lowest
// terms. A gene draws rand(out_of − 1) and keeps the fresh word below `fresh`.
struct MutationRate {
  std::uint64_t fresh = 3;
  std::uint64_t out_of = 101;

  bool operator==(const MutationRate&) const = default;
};

// The chance that a turtle d points above the mean survives: scale · e^(sd) / (e^(sd) + 1) + floor.
struct SelectionCurve {
  double steepness = 0.08;
  double scale = 0.98;
  double floor = 0.02;

  bool operator==(const SelectionCurve&) const = default;
};

struct EvolutionParameters {
  MutationRate mutation_rate;
  SelectionCurve selection;

  bool operator==(const EvolutionParameters&) const = default;
  bool isDefault() const { return *this == EvolutionParameters{}; }
};

// One settable parameter: its name, the kind of value, its default and range as text, what it
// does, and how a value is read into parameters and written back.
struct ParameterEntry {
  std::string_view name;
  std::string_view type;
  std::string_view default_value;
  std::string_view range;
  std::string_view help;
  // Reads `text` into `parameters`, or fails with a ValueError that says what a value must be.
  void (*set)(EvolutionParameters& parameters, std::string_view text);
  // The value as text that `set` reads back to the same value.
  std::string (*get)(const EvolutionParameters& parameters);
};

// Every parameter, in the order the docs list them.
std::span<const ParameterEntry> parameterTable();

// The entry of `name`, or null.
const ParameterEntry* findParameter(std::string_view name);

// The shortest decimal text that reads back to the same double.
std::string shortestDecimal(double value);

}  // namespace turtles
