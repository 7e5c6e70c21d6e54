/*
 * Builds the validators that check integer options and rewrite accepted text in plain decimal
 * form, leaving the parsing to the seed's own parser.
 */
#include "integer_option.hpp"

#include <limits>
#include <string>

#include "config.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

CLI::Validator integerIn(std::int64_t low, std::int64_t high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        const std::string out_of_range = "Value " + text + " not in range " + std::to_string(low) +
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
  // The upper bound is the type's own maximum, so only the lower one narrows the choice.
  return integerIn(1, std::numeric_limits<std::int64_t>::max());
}

}  // namespace turtles::lab
