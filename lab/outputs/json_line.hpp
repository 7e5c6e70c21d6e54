// The one writer of the lab's JSON Lines records (--best, --population, --lineage, --phylogeny's
// genomes), written by hand rather than through a JSON tree: a long genome or path would cost more
// to build as nodes than a generation costs to run. Every value is a number, a hexadecimal string
// or a configuration value, whose bytes are those of nlohmann's writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/listing.hpp"
#include "input_type.hpp"

namespace turtles::lab {

// A whole number in decimal.
void appendInteger(std::string& text, std::int64_t value);

// A member after the opening brace or another member: ,"key":value.
void appendMember(std::string& text, std::string_view key, std::int64_t value);

// The configuration's values as members, each ,"key":value, in the order of its keys.
void appendConfiguration(std::string& text, const Input& input);

// ,"genome":["…",…]: each word in lowercase hexadecimal, ceil(bits / 4) digits. `words` is a
// genome or a span of its words.
template <typename Words>
void appendGenome(std::string& text, const Words& words, std::int64_t bits) {
  text += ",\"genome\":[";
  for (std::size_t k = 0; k < words.size(); ++k) {
    text += k > 0 ? ",\"" : "\"";
    appendHexWord(text, words[k], bits);
    text += '"';
  }
  text += ']';
}

}  // namespace turtles::lab
