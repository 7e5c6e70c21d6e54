#include "options/configuration.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "options/nearest_name.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

// A key's likeness to the known ones shows in its first letters; a longer key would cost an
// edit distance of its whole length.
constexpr std::size_t kComparedKeyBytes = 64;

// Tells of the keys that no configuration has, or refuses the first.
void checkKeys(std::string_view text, const std::string& path, bool strict) {
  for (const std::string& note : unknownKeyNotes(text, path)) {
    if (strict) raise(FailureKind::ValueError, note);
    std::fprintf(stderr, "turtles-lab: %s; it is ignored (--strict refuses it)\n", note.c_str());
  }
}

}  // namespace

std::vector<std::string> unknownKeyNotes(std::string_view text, const std::string& name) {
  std::vector<std::string> notes;
  for (const std::string& key : unknownInputKeys(text)) {
    // Quoted as JSON, so that a key with a line break or a control byte keeps the note one line.
    const std::string quoted =
        nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string_view nearest =
        nearestName(std::string_view(key).substr(0, kComparedKeyBytes), inputKeys());
    notes.push_back(name + " has the key " + quoted +
                    ", which a configuration does not have (the nearest is \"" +
                    std::string(nearest) + "\")");
  }
  return notes;
}

void addStrictOption(CLI::App& command, bool& strict) {
  command.add_flag("--strict", strict,
                   "Refuse a configuration key that no configuration has (turtles ignores it; "
                   "without --strict a line on standard error names it)");
}

Input loadConfiguration(const std::string& path, bool strict) {
  std::string text;
  return loadConfiguration(path, text, strict);
}

Input loadConfiguration(const std::string& path, std::string& text, bool strict) {
  const FailureContext reading("In the configuration " + path + ":");
  Input input = loadInput(path, text);
  checkKeys(text, path, strict);
  return input;
}

}  // namespace turtles::lab
