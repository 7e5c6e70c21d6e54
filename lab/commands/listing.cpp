/*
 * Turns anybit words into text and text back into words: a single word as an instruction or as
 * hexadecimal digits, and a whole genome as a table. describeWord and assembleWord work in
 * opposite directions over the same mnemonics and direction names. The two genome parsers refuse a
 * bad word at once and compare the count last. The geometry computed from the bit width supplies
 * the limits for words, operands and length. Nothing is kept between calls, so the functions may
 * be called in any order.
 */
#include "commands/listing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

#include "runtime/failure.hpp"

namespace turtles::lab {

std::string_view directionName(std::uint32_t direction) {
  static constexpr std::array<std::string_view, 4> kNames = {"down", "up", "right", "left"};
  // The mask keeps the index inside the table, so 6 reads as 2, "right". A name's position is the
  // code that assembleWord puts in the operand's two low bits.
  return kNames[direction & 3U];
}

std::string describeWord(std::uint32_t word, const AnybitGeometry& geometry) {
  const AnybitWord decoded = decodeAnybit(word, geometry);
  const AnybitInstruction& instruction = anybitInstruction(decoded.op);
  std::string text(instruction.mnemonic);
  text += ' ';
  switch (instruction.operand) {
    case AnybitOperand::Direction:
    case AnybitOperand::Move: {
      const AnybitMove move = anybitMove(decoded);
      text += directionName(move.direction);
      if (instruction.operand == AnybitOperand::Move) text += ' ' + std::to_string(move.distance);
      break;
    }
    case AnybitOperand::Rewritten:
      text += '[' + std::to_string(decoded.operand) + ']';
      break;
    case AnybitOperand::Target:
      text += std::to_string(decoded.operand);
      break;
  }
  return text;
}

namespace {

// The words of a text, split at blanks.
std::vector<std::string_view> tokensOf(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (true) {
    at = text.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) return tokens;
    // The last token has no blank after it: find_first_of then gives npos, which min turns into
    // the text's length. The next search starts there, finds nothing and ends the loop.
    const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
}

bool sameLetters(std::string_view a, std::string_view b) {
  // With both ends given, texts of different length are unequal, so "Mov" does not match "Move".
  // The casts are needed because tolower is undefined for most negative values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A decimal number from 0 up, or none.
std::optional<std::uint64_t> numberOf(std::string_view text) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or leading blank here and reports a value too large for 64 bits; the
  // pointer test refuses anything after the digits, as in "5x".
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// The checks run from the mnemonic to the operand, so the error names the first thing wrong. "Move
// right 3" gives direction 2 and distance 3, hence the operand 2 | 8 = 10, which then sits below
// the op.
std::uint32_t assembleWord(std::string_view text, std::int64_t bits) {
  const AnybitGeometry geometry = anybitGeometry(bits);
  const std::vector<std::string_view> tokens = tokensOf(text);
  const auto refuse = [&](const std::string& why) -> std::uint32_t {
    raise(FailureKind::ValueError, "\"" + std::string(text) +
                                       "\" is not an anybit instruction of " +
                                       std::to_string(bits) + " bits: " + why);
  };
  if (tokens.empty()) return refuse("it is empty");
  const auto entry = std::find_if(kAnybitInstructions.begin(), kAnybitInstructions.end(),
                                  [&](const AnybitInstruction& instruction) {
                                    return sameLetters(instruction.mnemonic, tokens[0]);
                                  });
  if (entry == kAnybitInstructions.end()) {
    std::string names;
    for (const AnybitInstruction& instruction : kAnybitInstructions) {
      if (!names.empty()) names += ", ";
      names += instruction.mnemonic;
    }
    return refuse("the instructions are " + names);
  }
  const std::string usage =
      std::string(entry->mnemonic) + " " + std::string(anybitOperandNotation(entry->operand));
  const std::size_t operands = entry->operand == AnybitOperand::Move ? 2 : 1;
  if (tokens.size() != operands + 1) return refuse("it is written " + usage);
  // The first operand too large to hold: with 5 operand bits it is 32, so indices run from 0 to
  // 31.
  const std::uint64_t operand_limit = std::uint64_t{1} << geometry.operand_bits;
  std::uint64_t operand = 0;
  if (entry->operand == AnybitOperand::Rewritten || entry->operand == AnybitOperand::Target) {
    std::string_view index = tokens[1];
    // Brackets come off only as a pair and only for a rewritten word: "[5" or a Target's "[5]"
    // reaches numberOf whole and is refused, as is the empty text left by "[]".
    if (entry->operand == AnybitOperand::Rewritten && index.size() >= 2 && index.front() == '[' &&
        index.back() == ']') {
      index = index.substr(1, index.size() - 2);
    }
    const std::optional<std::uint64_t> value = numberOf(index);
    if (!value || *value >= operand_limit) {
      return refuse("a is the index of a word, 0 … " + std::to_string(operand_limit - 1));
    }
    operand = *value;
  } else {
    std::uint64_t direction = 4;
    for (std::uint32_t d = 0; d < 4; ++d) {
      if (sameLetters(directionName(d), tokens[1])) direction = d;
    }
    if (direction == 4) return refuse("d is down, up, right or left");
    operand = direction;
    if (entry->operand == AnybitOperand::Move) {
      const std::optional<std::uint64_t> distance = numberOf(tokens[2]);
      if (!distance || *distance < 1 || *distance > 8) return refuse("n is a distance, 1 … 8");
      // Distances 1 to 8 are stored as 0 to 7 in the three bits above the direction.
      operand |= (*distance - 1) << 2;
    }
    // A narrow word may lack the upper distance bits. With 4 operand bits the limit is 16: "Move
    // right 4" gives 12 | 2 = 14 and fits, while distance 5 gives at least 16. Without this test
    // the excess would spill into the op.
    if (operand >= operand_limit) {
      std::string why =
          "its " + std::to_string(geometry.operand_bits) + " operand bits cannot hold ";
      why += tokens[1];
      if (operands == 2) {
        why += ' ';
        why += tokens[2];
      }
      return refuse(why);
    }
  }
  return (static_cast<std::uint32_t>(entry->op) << geometry.operand_bits) |
         static_cast<std::uint32_t>(operand);
}

std::string hexWord(std::uint32_t word, std::int64_t bits) {
  std::string text;
  appendHexWord(text, word, bits);
  return text;
}

void appendHexWord(std::string& text, std::uint32_t word, std::int64_t bits) {
  constexpr char kDigits[] = "0123456789abcdef";
  // The width is rounded up to whole digits, highest first: 10 bits give 3 digits, shifted by 8, 4
  // and 0, so 0x2a becomes "02a". The counter is signed so that the loop can end below 0.
  for (auto digit = static_cast<int>((bits + 3) / 4) - 1; digit >= 0; --digit) {
    text += kDigits[(word >> (4 * digit)) & 0xFU];
  }
}

namespace {

void checkGenomeLength(std::size_t words, const AnybitGeometry& geometry, std::int64_t bits,
                       const std::string& what) {
  if (words != geometry.length) {
    raise(FailureKind::ValueError, what + " has " + std::to_string(words) + " words; bits " +
                                       std::to_string(bits) + " needs " +
                                       std::to_string(geometry.length));
  }
}

}  // namespace

std::vector<std::uint32_t> parseGenome(const std::vector<std::string>& words, std::int64_t bits,
                                       const std::string& what) {
  const AnybitGeometry geometry = anybitGeometry(bits);
  // Each word is checked before the count: a word that is no word is the likelier mistake, and
  // it may be why the count is off.
  std::vector<std::uint32_t> genome;
  genome.reserve(words.size());
  for (const std::string& text : words) {
    std::string_view digits = text;
    // A bare "0x" keeps its prefix; from_chars reads no prefix, so it stops at the x and the word
    // is refused.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    const bool whole =
        !digits.empty() && result.ec == std::errc() && result.ptr == digits.data() + digits.size();
    // The value is still 64 bits wide here, so a word too large is refused rather than cut to 32
    // bits. In the message genome.size() is the index of the word being read, as each accepted
    // word adds one entry.
    if (!whole || value > geometry.word_mask) {
      raise(FailureKind::ValueError, "word " + std::to_string(genome.size()) + " of " + what +
                                         ", \"" + text + "\", is not a hexadecimal word of " +
                                         std::to_string(bits) + " bits (0 … " +
                                         hexWord(geometry.word_mask, bits) + ")");
    }
    genome.push_back(static_cast<std::uint32_t>(value));
  }
  checkGenomeLength(words.size(), geometry, bits, what);
  return genome;
}

std::vector<std::uint32_t> genomeOfWords(std::span<const std::int64_t> words, std::int64_t bits,
                                         const std::string& what) {
  const AnybitGeometry geometry = anybitGeometry(bits);
  std::vector<std::uint32_t> genome;
  genome.reserve(words.size());
  for (const std::int64_t word : words) {
    if (word < 0 || static_cast<std::uint64_t>(word) > geometry.word_mask) {
      raise(FailureKind::ValueError, "word " + std::to_string(genome.size()) + " of " + what +
                                         ", " + std::to_string(word) + ", is not a word of " +
                                         std::to_string(bits) + " bits (0 … " +
                                         std::to_string(geometry.word_mask) + ")");
    }
    genome.push_back(static_cast<std::uint32_t>(word));
  }
  checkGenomeLength(words.size(), geometry, bits, what);
  return genome;
}

std::string padLeft(const std::string& text, std::size_t width) {
  // A text wider than the column comes back whole; the test also keeps the unsigned difference
  // from wrapping.
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string padRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string genomeListing(const std::vector<std::uint32_t>& genome, std::int64_t bits) {
  const AnybitGeometry geometry = anybitGeometry(bits);
  const std::string index_header = "index";
  const std::string word_header = "word";
  // The count has at least as many digits as the largest index, so every index fits; the header's
  // five letters set the width up to 99999 words.
  const std::size_t index_width =
      std::max(index_header.size(), std::to_string(genome.size()).size());
  const std::size_t word_width = std::max(word_header.size(), hexWord(0, bits).size());
  std::string listing = padLeft(index_header, index_width) + "  " +
                        padLeft(word_header, word_width) + "  instruction\n";
  for (std::size_t k = 0; k < genome.size(); ++k) {
    listing += padLeft(std::to_string(k), index_width) + "  " +
               padLeft(hexWord(genome[k], bits), word_width) + "  " +
               describeWord(genome[k], geometry) + '\n';
  }
  return listing;
}

}  // namespace turtles::lab
