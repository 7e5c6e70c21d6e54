// The one check of the command line's integer options: the text must be an integer as turtles
// reads its seed, and lie in the option's range.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>

namespace turtles::lab {

// The check of an integer option from `low` to `high`: "1e3 is not an integer", or "Value V not in
// range LOW to HIGH" for an integer outside them, however many digits it has. An accepted text
// becomes its plain decimal form, so the option takes it with transform(), not check().
CLI::Validator integerIn(std::int64_t low, std::int64_t high);

// The check of a count option: an integer from 1 on.
CLI::Validator atLeastOne();

// The check of a duration option: a decimal number of seconds above 0 and at most `most`
// ("Value 1e400 not in range: seconds above 0, at most 1e+09").
CLI::Validator secondsIn(double most);

}  // namespace turtles::lab
