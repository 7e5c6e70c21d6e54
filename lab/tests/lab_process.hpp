// Running turtles-lab, and reading what a run wrote, for the lab's end-to-end tests.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/process.hpp"

namespace turtles::testing {

// The path of the built turtles-lab.
inline std::string labBinary() {
  return TURTLES_LAB_BINARY;
}

// Runs turtles-lab with `args` in `dir`, with input.json there when `input_json` is not empty.
inline ProcessResult runLabIn(const std::filesystem::path& dir, std::vector<std::string> args,
                              const std::string& input_json = "") {
  ProcessOptions options;
  options.program = labBinary();
  options.args = std::move(args);
  if (!input_json.empty()) options.input_json = input_json;
  return runTurtlesIn(dir, options);
}

// The fields of a line of text, split at every `separator`.
inline std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::istringstream stream(text);
  for (std::string field; std::getline(stream, field, separator);) fields.push_back(field);
  return fields;
}

// The configurations of the golden tests, by name, with the seed each is run with.
struct GoldenCase {
  std::string name;
  std::string input_json;
  std::string seed;
};

inline GoldenCase goldenCase(const std::string& name) {
  const std::filesystem::path base = std::filesystem::path(TURTLES_SOURCE_DIR) / "tests/golden";
  std::string seed = fileText(base / (name + ".seed"));
  while (!seed.empty() && (seed.back() == '\n' || seed.back() == ' ')) seed.pop_back();
  return {name, fileText(base / (name + ".json")), seed};
}

}  // namespace turtles::testing
