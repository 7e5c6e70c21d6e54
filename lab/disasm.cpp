/*
 * Prints a genome as decoded instructions, taken either from a record of a --best file or from
 * words typed on the command line; the parser settles which source is given before the callback
 * writes the listing.
 */
#include "disasm.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "best_reader.hpp"
#include "listing.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

void writeDisassembly(std::ostream& out, const DisasmOptions& options) {
  if (!options.best.empty()) {
    const BestRecord record = readBestRecord(options.best, options.line);
    out << "seed " << record.seed << ", generation " << record.generation << ", score "
        << record.score << ", steps " << record.steps << ", bits " << record.bits << '\n';
    out << genomeListing(record.genome, record.bits);
    return;
  }
  // Tested before the width is dereferenced, for callers that fill the options without the
  // parser's rules below.
  if (!options.bits) raise(FailureKind::ValueError, "--genome needs the word width --bits");
  out << genomeListing(parseGenome(options.genome, *options.bits), *options.bits);
}

void addDisasmCommand(CLI::App& app) {
  // Shared with the callback, since parsing fills these fields after this function has returned.
  auto options = std::make_shared<DisasmOptions>();
  CLI::App* command =
      app.add_subcommand("disasm", "List a genome's words as decoded instructions.");
  CLI::Option_group* source = command->add_option_group("genome source", "The genome to list");
  CLI::Option* best = source->add_option("--best", options->best, "A file that `run --best` wrote");
  CLI::Option* genome =
      source
          ->add_option("--genome", options->genome,
                       "The genome as hexadecimal words, separated by spaces or commas")
          ->delimiter(',');
  // Exactly one source: neither or both is a parse error.
  source->require_option(1);
  command
      ->add_option("--line", options->line,
                   "The record of the --best file, from 1 (default: the last)")
      ->check(CLI::PositiveNumber)
      ->needs(best);
  CLI::Option* bits =
      command->add_option("--bits", options->bits, "The word width of the genome, 4 to 32")
          ->check(CLI::Range(4, 32))
          ->needs(genome)
          ->excludes(best);
  // With the rule above, --genome and --bits must come together; a --best record brings its own
  // width.
  genome->needs(bits);
  command->callback([options] {
    writeDisassembly(std::cout, *options);
    // Flushed first, so that a failed write of buffered text shows in the stream's state.
    std::cout.flush();
    if (!std::cout) raise(FailureKind::IOError, "cannot write the listing to standard output");
  });
}

}  // namespace turtles::lab
