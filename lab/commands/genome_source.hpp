// Where the commands that show one turtle take its genome from: a record of a --best file or of a
// --lineage file, or words given on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outputs/best_reader.hpp"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace turtles::lab {

// The options that name the genome.
struct GenomeSource {
  std::string best;                 // a file that `run --best` wrote, or empty
  std::string lineage;              // a file that `run --lineage` wrote, or empty
  std::int64_t line = 0;            // the record of either, 1-based; 0 for the last
  std::vector<std::string> genome;  // hexadecimal words, when no --best file is given
};

// The options of which a command takes exactly one.
struct GenomeSourceOptions {
  CLI::Option* best;
  CLI::Option* lineage;
  CLI::Option* genome;
};

// Adds --best and --lineage with --line, and --genome, exactly one of them required, to
// `command`; `best_help` says what the command takes from the record.
GenomeSourceOptions addGenomeSourceOptions(CLI::App& command, GenomeSource& source,
                                           const std::string& best_help);

// The record that --best or --lineage names, none for --genome.
std::optional<BestRecord> readSourceRecord(const GenomeSource& source);

// The file that the record comes from.
const std::string& recordFile(const GenomeSource& source);

}  // namespace turtles::lab
