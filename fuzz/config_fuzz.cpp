// Arbitrary bytes as the text of input.json: loading and checking either succeed or raise one of
// the failures a bad configuration may raise, with a well-formed message, and the reader that
// keeps only the fields read agrees with the one that keeps the whole tree. Anything else aborts,
// so libFuzzer keeps the input.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "json.hpp"
#include "runtime/failure.hpp"

namespace turtles {
namespace {

[[noreturn]] void broken(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "config_fuzz: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool oneOf(FailureKind kind, std::initializer_list<FailureKind> kinds) {
  for (const FailureKind allowed : kinds) {
    if (kind == allowed) return true;
  }
  return false;
}

// Consumes a run of decimal digits from the front of `text`; false when there is none or it
// does not fit.
bool takeNumber(std::string_view& text, std::uint64_t& value) {
  std::size_t digits = 0;
  value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    ++digits;
  }
  text.remove_prefix(digits);
  return digits > 0;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The reader can only count the breaks that lie in the text, and can only stand inside it.
void checkSyntaxMessage(std::string_view message, std::string_view text) {
  std::string_view rest = message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  if (!take(rest, "input(") || !takeNumber(rest, line) || !take(rest, ", ") ||
      !takeNumber(rest, column) || !take(rest, ") Error: ") || !rest.ends_with(" expected")) {
    broken("malformed syntax message", message);
  }
  rest.remove_suffix(std::string_view(" expected").size());
  bool known = false;
  for (std::string_view expected : {"{", "string literal as key", ":", "}", "]", "EOF"}) {
    known = known || rest == expected;
  }
  if (!known) broken("unknown expectation in syntax message", message);

  std::uint64_t breaks = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\n' || (text[k] == '\r' && (k + 1 == text.size() || text[k + 1] != '\n'))) {
      ++breaks;
    }
  }
  if (line < 1 || line > breaks + 1) broken("line outside the text", message);
  if (column > text.size()) broken("column outside the text", message);
  if (text.empty() && message != "input(1, 0) Error: { expected") {
    broken("wrong message for an empty text", message);
  }
}

// JSON text for a loaded string: escapes what must be escaped and passes every other byte on as
// it is, so reading it back must give the same bytes.
std::string quoted(std::string_view value) {
  std::string text = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  return text + "\"";
}

std::string rendered(const Input& input) {
  return "{\"size\": " + std::to_string(input.size) +
         ", \"treasure_count\": " + std::to_string(input.treasure_count) +
         ", \"lifetime\": " + std::to_string(input.lifetime) +
         ", \"population\": " + std::to_string(input.population) +
         ", \"instruction_set\": " + quoted(input.instruction_set) +
         ", \"bits\": " + std::to_string(input.bits) + "}";
}

void checkFailure(const Failure& failure, std::initializer_list<FailureKind> allowed,
                  std::string_view stage) {
  if (!oneOf(failure.kind(), allowed)) {
    broken(std::string(stage) + " raised an unexpected kind", failureKindName(failure.kind()));
  }
  if (failure.message().empty()) broken(stage, "empty failure message");
}

// The message of the syntax error that `parse` raises, or nothing.
template <typename Parse>
std::optional<std::string> syntaxErrorOf(const Parse& parse, std::string_view name) {
  try {
    parse();
  } catch (const Failure& failure) {
    checkFailure(failure, {FailureKind::JsonParsingError}, name);
    return failure.message();
  } catch (...) {
    broken(name, "threw something that is not a Failure");
  }
  return std::nullopt;
}

bool sameValue(const JsonValue& a, const JsonValue& b) {
  return a.kind() == b.kind() && a.boolean() == b.boolean() && a.integer() == b.integer() &&
         std::bit_cast<std::uint64_t>(a.number()) == std::bit_cast<std::uint64_t>(b.number()) &&
         a.text() == b.text();
}

// Keeping only the fields read must change neither an error nor a value read: the reader that
// keeps the fields and the one that keeps everything agree.
void checkFieldsAgainstWholeTree(std::string_view text) {
  constexpr std::string_view kKeys[] = {"size",       "treasure_count",  "lifetime",
                                        "population", "instruction_set", "bits"};
  std::optional<JsonDocument> full;
  std::optional<JsonDocument> fields;
  const std::optional<std::string> full_error =
      syntaxErrorOf([&] { full = parseJson(text, "input"); }, "parseJson");
  const std::optional<std::string> fields_error =
      syntaxErrorOf([&] { fields = parseJsonFields(text, "input", kKeys); }, "parseJsonFields");
  if (full_error != fields_error) {
    broken("the two readers disagree on the error",
           full_error.value_or("none") + " / " + fields_error.value_or("none"));
  }
  if (full_error) return;
  const JsonValue full_root = full->root();
  const JsonValue fields_root = fields->root();
  if (full_root.kind() != fields_root.kind()) broken("the two readers disagree", "root kind");
  for (const std::string_view key : kKeys) {
    const std::optional<JsonValue> a = full_root.find(key);
    const std::optional<JsonValue> b = fields_root.find(key);
    if (a.has_value() != b.has_value() || (a && !sameValue(*a, *b))) {
      broken("the two readers disagree on a field", key);
    }
  }
}

void fuzzOne(std::string_view text) {
  checkFieldsAgainstWholeTree(text);
  Input input;
  try {
    input = parseInput(text);
  } catch (const Failure& failure) {
    checkFailure(failure,
                 {FailureKind::JsonParsingError, FailureKind::KeyError, FailureKind::JsonKindError},
                 "parseInput");
    if (failure.kind() == FailureKind::JsonParsingError) {
      checkSyntaxMessage(failure.message(), text);
    }
    return;
  } catch (...) {
    broken("parseInput", "threw something that is not a Failure");
  }

  // Whatever loaded must load again, unchanged, from a plain rendering of itself.
  try {
    if (!(parseInput(rendered(input)) == input)) broken("round trip", rendered(input));
  } catch (const Failure& failure) {
    broken("round trip failed: " + rendered(input), failure.message());
  } catch (...) {
    broken("round trip", "threw something that is not a Failure");
  }

  try {
    checkInput(input);
  } catch (const Failure& failure) {
    checkFailure(failure, {FailureKind::Defect}, "checkInput");
  } catch (...) {
    broken("checkInput", "threw something that is not a Failure");
  }
}

}  // namespace
}  // namespace turtles

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  turtles::fuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
