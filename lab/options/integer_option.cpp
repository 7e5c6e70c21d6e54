/*
 * Builds CLI11 validators, which return an empty string to accept a text and a message to refuse
 * it. integerIn leaves the reading to parseSeed, tells a malformed text from an integer too large
 * by the failure's message, and then applies its bounds; atLeastOne is integerIn with fixed
 * bounds. secondsIn reads with strtod and leaves the accepted text as typed.
 */
#include "options/integer_option.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "config.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

CLI::Validator integerIn(std::int64_t low, std::int64_t high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        std::string out_of_range = "Value " + text + " not in range " + std::to_string(low) +
                                   " to " + std::to_string(high);
        std::int64_t value = 0;
        try {
          value = parseSeed(text);
        } catch (const Failure& failure) {
          // The form is checked to the end before the range, so only an integer is out of range.
          if (failure.kind() == FailureKind::ValueError &&
              failure.message().starts_with("invalid integer")) {
            return text + " is not an integer";
          }
          return out_of_range;
        }
        if (value < low || value > high) return out_of_range;
        text = std::to_string(value);
        return "";
      },
      "");
}

CLI::Validator atLeastOne() {
  return integerIn(1, std::numeric_limits<std::int64_t>::max());
}

CLI::Validator secondsIn(double most) {
  return CLI::Validator(
      [most](std::string& text) -> std::string {
        char most_text[32];
        std::snprintf(most_text, sizeof most_text, "%g", most);
        std::string out_of_range =
            "Value " + text + " not in range: seconds above 0, at most " + most_text;
        // A decimal number only: no hexadecimal, infinity or NaN, which strtod would take.
        const bool decimal =
            !text.empty() && text.find_first_not_of("+-0123456789.eE") == std::string::npos;
        // strtod sets errno on overflow but does not clear it, so an older ERANGE would refuse a
        // good value.
        errno = 0;
        char* end = nullptr;
        const double value = decimal ? std::strtod(text.c_str(), &end) : 0.0;
        // The character test lets `1-2` through, but strtod stops after the 1, and the end pointer
        // short of the text's end shows it.
        if (!decimal || end != text.c_str() + text.size()) return text + " is not a number";
        if (errno == ERANGE || !(value > 0.0) || value > most) return out_of_range;
        return "";
      },
      "");
}

}  // namespace turtles::lab
