// Loading input.json into Input, the checks that make a configuration runnable, and the seed
// argument.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input_type.hpp"

namespace turtles {

// Reads and loads the file at `path` (the program passes "input.json").
Input loadInput(const std::string& path);

// The same, keeping the file's text in `text`: for a tool that records the text it ran with (the
// file is read once, since it may be a pipe).
Input loadInput(const std::string& path, std::string& text);

// Loads a configuration from the text of a file; syntax errors name the file "input".
Input parseInput(std::string_view text);

// A key that a configuration reads and the field of Input it fills: a whole number, or (for the
// instruction set) a string or null.
struct ConfigurationKey {
  std::string_view name;
  std::int64_t Input::*integer;  // null for the text field
  std::string Input::*text;      // null for an integer field
};

// Every key, in the order the configuration is read and checked: the one table that the reader,
// the records and the tools go by.
std::span<const ConfigurationKey> configurationKeys();

// The key's value in `input` as JSON text: a number, or a quoted string with JSON's escapes (those
// of nlohmann's writer).
std::string configurationValueJson(const Input& input, const ConfigurationKey& key);

// The same as plain text: the number, or the string unquoted.
std::string configurationValueText(const Input& input, const ConfigurationKey& key);

// The keys that a configuration reads, and those of a configuration's text that it does not
// read, each once, in the order in which they first appear (the text must be one that
// parseInput takes). turtles itself ignores such keys; a tool may tell of them.
std::span<const std::string_view> inputKeys();
std::vector<std::string> unknownInputKeys(std::string_view text);

// Fails with a Defect unless the configuration can be run: bits in 4 … 32 first, then a
// population and a size of at least 1 and no more treasures than cells.
void checkInput(const Input& input);

// The seed argument: an optional sign, digits, underscores after any digit.
std::int64_t parseSeed(std::string_view argument);

}  // namespace turtles
