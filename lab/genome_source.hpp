// Where the commands that show one turtle take its genome from: a record of a --best file, or
// words given on the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace turtles::lab {

// The options that name the genome.
struct GenomeSource {
  std::string best;                 // a file that `run --best` wrote, or empty
  std::int64_t line = 0;            // its record, 1-based; 0 for the last
  std::vector<std::string> genome;  // hexadecimal words, when no --best file is given
};

// The two options of which a command takes exactly one.
struct GenomeSourceOptions {
  CLI::Option* best;
  CLI::Option* genome;
};

// Adds --best with --line, and --genome, exactly one of --best and --genome required, to
// `command`; `best_help` says what the command takes from the record.
GenomeSourceOptions addGenomeSourceOptions(CLI::App& command, GenomeSource& source,
                                           const std::string& best_help);

}  // namespace turtles::lab
