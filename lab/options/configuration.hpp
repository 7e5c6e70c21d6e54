// The configuration of a command: a file like input.json, named on the command line.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "input_type.hpp"

namespace turtles::lab {

// Loads the configuration at `path` as turtles loads input.json. A failure keeps turtles'
// message, whose "input" stands for any file, and names the file on the line before its report.
// A key that no configuration has, which turtles ignores, is told of on standard error in a line
// of its own, or, when `strict`, refused with a ValueError (unknownKeyNotes says how).
Input loadConfiguration(const std::string& path, bool strict = false);

// The same, keeping the file's text in `text`.
Input loadConfiguration(const std::string& path, std::string& text, bool strict = false);

// For each key of a configuration's text that no configuration has, each once, a note that names
// it and the nearest key that a configuration has: `input.json has the key "mutation_rate",
// which a configuration does not have (the nearest is "population")`. `name` names the text.
std::vector<std::string> unknownKeyNotes(std::string_view text, const std::string& name);

// Adds the --strict flag of a command that reads a configuration.
void addStrictOption(CLI::App& command, bool& strict);

}  // namespace turtles::lab
