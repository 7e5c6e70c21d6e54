// Arbitrary bytes as the seed argument, judged against a second, deliberately plain reading of
// the same rules: the form is checked character by character, the underscores are dropped and
// the C library does the conversion and the range check.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "runtime/failure.hpp"

namespace turtles {
namespace {

[[noreturn]] void broken(std::string_view argument, std::string_view what) {
  std::fprintf(stderr, "seed_fuzz: argument of %zu bytes: %.*s\n", argument.size(),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The plain reading's verdict: the form by hand, the value and its range by strtoll.
struct Reference {
  bool well_formed = false;
  bool in_range = false;
  long long value = 0;
};

Reference referenceRead(std::string_view argument) {
  Reference reference;
  std::string_view digits = argument;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !isDigit(digits.front())) return reference;
  std::string cleaned(argument.substr(0, argument.size() - digits.size()));
  for (const char c : digits) {
    if (c == '_') continue;
    if (!isDigit(c)) return reference;
    cleaned += c;
  }
  reference.well_formed = true;
  errno = 0;
  char* end = nullptr;
  reference.value = std::strtoll(cleaned.c_str(), &end, 10);
  if (end != cleaned.c_str() + cleaned.size()) broken(argument, "reference did not read it all");
  reference.in_range = errno != ERANGE;
  return reference;
}

void fuzzOne(std::string_view argument) {
  const Reference reference = referenceRead(argument);
  std::optional<std::int64_t> parsed;
  try {
    parsed = parseSeed(argument);
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::ValueError) broken(argument, "failure of a wrong kind");
    if (!reference.well_formed) {
      if (failure.message() != "invalid integer: " + std::string(argument)) {
        broken(argument, "malformed argument without its invalid-integer message");
      }
    } else if (reference.in_range) {
      broken(argument, "a valid in-range seed was refused");
    } else if (failure.message() != "Parsed integer outside of valid range") {
      broken(argument, "an out-of-range seed without the range message");
    }
    return;
  } catch (...) {
    broken(argument, "threw something that is not a Failure");
  }
  if (!reference.well_formed) broken(argument, "a malformed seed was accepted");
  if (!reference.in_range) broken(argument, "an out-of-range seed was accepted");
  if (*parsed != reference.value) broken(argument, "accepted with the wrong value");
}

}  // namespace
}  // namespace turtles

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  turtles::fuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
