/*
 * Adds the options that choose a genome to a command and binds them to the caller's GenomeSource,
 * which must outlive parsing because CLI11 writes into it by reference.
 */
#include "genome_source.hpp"

#include <CLI/CLI.hpp>

#include "integer_option.hpp"

namespace turtles::lab {

GenomeSourceOptions addGenomeSourceOptions(CLI::App& command, GenomeSource& source,
                                           const std::string& best_help) {
  CLI::Option_group* group = command.add_option_group(
      "genome source", "A record of a --best file, or the words on the command line");
  CLI::Option* best = group->add_option("--best", source.best, best_help)->type_name("FILE");
  CLI::Option* genome =
      group
          ->add_option("--genome", source.genome,
                       "The genome as hexadecimal words, separated by spaces or commas")
          ->type_name("HEX")
          ->delimiter(',');
  // Exactly one option of the group must be given; --line is added to the command instead, as it
  // would otherwise count towards that one.
  group->require_option(1);
  command
      .add_option("--line", source.line,
                  "The record of the --best file, from 1 (default: the last)")
      ->type_name("N")
      ->transform(atLeastOne())
      ->needs(best);
  return {best, genome};
}

}  // namespace turtles::lab
