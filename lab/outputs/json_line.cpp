/*
 * Appends numbers and configuration values to a JSON line that the caller has already opened,
 * growing its string in place.
 */
#include "outputs/json_line.hpp"

#include <charconv>
#include <system_error>

#include "config.hpp"

namespace turtles::lab {

void appendInteger(std::string& text, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters.
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.append(buffer, error == std::errc() ? end : buffer);
}

void appendMember(std::string& text, std::string_view key, std::int64_t value) {
  text += ",\"";
  // The key goes in unescaped, so it must hold no quote or backslash.
  text += key;
  text += "\":";
  appendInteger(text, value);
}

void appendConfiguration(std::string& text, const Input& input) {
  for (const ConfigurationKey& key : configurationKeys()) {
    text += ",\"";
    text += key.name;
    text += "\":";
    text += configurationValueJson(input, key);
  }
}

}  // namespace turtles::lab
