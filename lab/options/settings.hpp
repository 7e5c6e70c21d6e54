// The settings of a run, `--set NAME=VALUE`: a configuration value in place of the file's, or an
// evolution parameter in place of the rules' own. Each is read once, at start-up, into the typed
// values that the run holds.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "input_type.hpp"
#include "outputs/checked_json.hpp"
#include "parameters.hpp"

namespace turtles::lab {

// Every name that --set takes: the configuration's keys, then the parameters.
std::vector<std::string> settingNames();

// Applies `setting`, NAME=VALUE, to the configuration or the parameters. A configuration value is
// read as the configuration reads its file, with its messages (a VALUE that is no JSON is a
// string); a parameter by its entry. A failure keeps its own message, after a line "In --set
// SETTING:".
void applySetting(Input& input, EvolutionParameters& parameters, std::string_view setting);
void applySettings(Input& input, EvolutionParameters& parameters,
                   const std::vector<std::string>& settings);

// Checks, as a run's start-up does, the configuration that settings changed, with a line that
// names the file and the settings before a failure's report; nothing when `settings` is empty.
void checkSetConfiguration(const Input& input, const std::string& path,
                           const std::vector<std::string>& settings);

// The check of a --set option on the command line: the form NAME=VALUE and a known NAME (else
// the name meant, if one is near), and a parameter's value.
CLI::Validator settingValidator();

// Adds the repeatable --set option of a command that starts a run.
void addSetOption(CLI::App& command, std::vector<std::string>& settings);

// Every parameter by name, as its text: "mutation_rate": "3/101", the others as numbers.
nlohmann::ordered_json parametersJson(const EvolutionParameters& parameters);

// The parameters that `json` names (an object as parametersJson writes it, maybe with fewer
// members), the rules' own for the others; each checked, raising ValueError naming the member.
EvolutionParameters parametersFrom(const CheckedJson& json);

}  // namespace turtles::lab
