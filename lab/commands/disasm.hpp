// `turtles-lab disasm`: a genome as a listing of decoded instructions.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>

#include "commands/genome_source.hpp"

namespace turtles::lab {

// The options of the disasm command: a --best record, or hexadecimal words with their width.
struct DisasmOptions {
  GenomeSource source;
  std::optional<std::int64_t> bits;
};

// Writes the listing that `options` ask for to `out`; raises ValueError on a bad genome.
void writeDisassembly(std::ostream& out, const DisasmOptions& options);

// Registers the disasm command with the program's command line.
void addDisasmCommand(CLI::App& app);

}  // namespace turtles::lab
