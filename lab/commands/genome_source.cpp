/*
 * Declares the options that pick one genome and turns a chosen file into a record. Parsing fills a
 * GenomeSource; readSourceRecord and recordFile then go by which path is non-empty, so two empty
 * paths mean words on the command line.
 */
#include "commands/genome_source.hpp"

#include <CLI/CLI.hpp>

#include "options/integer_option.hpp"

namespace turtles::lab {

GenomeSourceOptions addGenomeSourceOptions(CLI::App& command, GenomeSource& source,
                                           const std::string& best_help) {
  CLI::Option_group* group = command.add_option_group(
      "genome source", "A record of a --best file, or the words on the command line");
  CLI::Option* best = group->add_option("--best", source.best, best_help)->type_name("FILE");
  CLI::Option* lineage =
      group
          ->add_option("--lineage", source.lineage,
                       "A file that `run --lineage` wrote; its record gives the genome of an "
                       "ancestor, its first line the seed")
          ->type_name("FILE");
  // A comma splits an argument: 1a,2b 3c, given as two arguments, arrives as three words.
  CLI::Option* genome =
      group
          ->add_option("--genome", source.genome,
                       "The genome as hexadecimal words, separated by spaces or commas")
          ->type_name("HEX")
          ->delimiter(',');
  group->require_option(1);
  // --line belongs to the command, not the group, so it does not count as the one source required.
  command
      .add_option("--line", source.line,
                  "The record of the --best or --lineage file, from 1 (default: the last)")
      ->type_name("N")
      ->transform(atLeastOne())
      // With one source required, a --line without --genome has a file to read.
      ->excludes(genome);
  return {best, lineage, genome};
}

std::optional<BestRecord> readSourceRecord(const GenomeSource& source) {
  if (!source.best.empty()) return readBestRecord(source.best, source.line);
  if (!source.lineage.empty()) return readLineageRecord(source.lineage, source.line);
  return std::nullopt;
}

const std::string& recordFile(const GenomeSource& source) {
  // With neither file given this is the empty lineage path.
  return source.best.empty() ? source.lineage : source.best;
}

}  // namespace turtles::lab
