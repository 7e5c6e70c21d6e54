/*
 * Prints one genome as decoded instructions, taken from a recorded turtle or from hexadecimal
 * words. The command's callback passes the filled options to writeDisassembly, which uses a
 * record's own word width when there is a record and otherwise the width given with the words.
 */
#include "commands/disasm.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "commands/genome_source.hpp"
#include "commands/listing.hpp"
#include "options/integer_option.hpp"
#include "outputs/best_reader.hpp"
#include "outputs/standard_output.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

void writeDisassembly(std::ostream& out, const DisasmOptions& options) {
  if (const std::optional<BestRecord> record = readSourceRecord(options.source)) {
    out << "seed " << record->seed << ", generation " << record->generation << ", score "
        << record->score << ", steps " << record->steps << ", bits " << record->bits << '\n';
    out << genomeListing(record->genome, record->bits);
    return;
  }
  // The parser already ties the two options together; this check covers options filled in by any
  // other caller, before the empty optional is read.
  if (!options.bits) raise(FailureKind::ValueError, "--genome needs the word width --bits");
  out << genomeListing(parseGenome(options.source.genome, *options.bits), *options.bits);
}

void addDisasmCommand(CLI::App& app) {
  auto options = std::make_shared<DisasmOptions>();
  CLI::App* command =
      app.add_subcommand("disasm", "List a genome's words as decoded instructions.");
  const GenomeSourceOptions source =
      addGenomeSourceOptions(*command, options->source, "A file that `run --best` wrote");
  CLI::Option* bits =
      command->add_option("--bits", options->bits, "The word width of the genome, 4 to 32")
          ->type_name("B")
          ->transform(integerIn(4, 32))
          ->needs(source.genome)
          ->excludes(source.best)
          ->excludes(source.lineage);
  // needs works in one direction only, so the reverse tie is made here, once --bits exists.
  source.genome->needs(bits);
  command->callback([options] {
    writeDisassembly(std::cout, *options);
    flushStandardOutput("listing");
  });
}

}  // namespace turtles::lab
