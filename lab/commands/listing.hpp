// The text of anybit words: hexadecimal words, decoded instructions and a genome's listing, shared
// by every command that shows a genome.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "instruction_sets/any_bit.hpp"

namespace turtles::lab {

// The name of a move direction: "down" (y + n), "up" (y − n), "right" (x + n), "left" (x − n).
std::string_view directionName(std::uint32_t direction);

// A decoded word as its mnemonic (from kAnybitInstructions) and operand: "Inc [5]", "Jump 12",
// "Step right", "Move down 3", "Branch 7", "Nand [5]". Brackets mark the index of the word that the
// instruction rewrites.
std::string describeWord(std::uint32_t word, const AnybitGeometry& geometry);

// The word that describeWord describes as `text`, for words of width `bits`: the mnemonic (in any
// case) and its operand, a rewritten word's index with or without its brackets. The operand bits
// that an instruction does not read (those of a Step above its direction, of a Move above its
// distance) are 0. Raises ValueError, quoting the text, for an unknown mnemonic, a missing or
// extra operand, and an operand that the word width cannot hold.
std::uint32_t assembleWord(std::string_view text, std::int64_t bits);

// A word in lowercase hexadecimal without prefix, zero-padded to ceil(bits / 4) digits.
std::string hexWord(std::uint32_t word, std::int64_t bits);

// The same digits appended to `text`, for a writer that makes a long line.
void appendHexWord(std::string& text, std::uint32_t word, std::int64_t bits);

// A genome of width `bits` from its words in hexadecimal (an optional 0x prefix, either case);
// raises ValueError, naming the genome as `what` says, at the first word that is not below
// 2^bits, then unless there are 2^(bits − 3) words.
std::vector<std::uint32_t> parseGenome(const std::vector<std::string>& words, std::int64_t bits,
                                       const std::string& what = "the genome");

// A genome of width `bits` from its words as integers; raises ValueError, naming the genome as
// `what` says, at the first word outside 0 … 2^bits − 1, then unless there are 2^(bits − 3)
// words.
std::vector<std::uint32_t> genomeOfWords(std::span<const std::int64_t> words, std::int64_t bits,
                                         const std::string& what = "the genome");

// `text` with spaces before it, or after it, to fill `width` columns.
std::string padLeft(const std::string& text, std::size_t width);
std::string padRight(std::string text, std::size_t width);

// The listing of a genome: a header, then one line per word with its index, the word in
// hexadecimal and the decoded instruction.
std::string genomeListing(const std::vector<std::uint32_t>& genome, std::int64_t bits);

}  // namespace turtles::lab
