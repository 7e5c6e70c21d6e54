// Start-up failures of the real binary: each prints nothing on standard output, its report on
// standard error, and exits with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/process.hpp"

namespace turtles::testing {
namespace {

// withValue relies on this layout: a colon and one blank before each value, and no comma or
// closing brace within a value. Size 6 gives 36 cells, the limit that the case with 37 treasures
// passes by one.
const std::string kValid =
    R"({"size": 6, "treasure_count": 2, "lifetime": 10, "population": 10, "instruction_set": "anybit", "bits": 5})";

// The valid configuration with one key's value replaced.
std::string withValue(const std::string& key, const std::string& value) {
  std::string text = kValid;
  // For size, the quoted key is at offset 1 and the colon at 7, so start is 9; end is the comma at
  // 10, and the 6 between them is replaced. For the last key, end is the closing brace. The key
  // must be in kValid, and the value goes in as raw JSON, so a string brings its own quotes.
  const std::size_t start = text.find(": ", text.find("\"" + key + "\"")) + 2;
  const std::size_t end = text.find_first_of(",}", start);
  return text.replace(start, end - start, value);
}

std::string failureLine(const std::string& message, const std::string& kind) {
  return "Error: unhandled exception: " + message + " [" + kind + "]";
}

// One run and the last line it must leave on standard error. An empty input_json means an empty
// file here, not a missing one.
struct StartupCase {
  const char* name;
  std::vector<std::string> args;
  std::string input_json;
  std::string expected_line;
};

TEST(StartupTest, BadInputEndsTheRunWithItsReport) {
  const std::string kind = "JsonKindError";
  // Builds the line for a value of the wrong kind: for size 10.0 it reads Wanted '{JInt}' in
  // '.size' but got 'JFloat'.
  auto wanted = [](const char* kinds, const char* path, const char* got) {
    return failureLine(std::string("Incorrect JSON kind. Wanted '") + kinds + "' in '" + path +
                           "' but got '" + got + "'.",
                       "JsonKindError");
  };
  // The expected column is that of the last character of the token that did not fit, counted from
  // 1. In {"size" 10} the number fills columns 9 and 10, hence (1, 10); two leading blanks on a
  // second line make it 11. In the nesting case 6 characters come before the 1001 brackets, so the
  // last one is in column 1007. An integer beyond 64 bits is reported as JString, and a bad seed
  // is reported even when the file is broken too.
  const std::vector<StartupCase> kCases = {
      {"empty file", {}, "", failureLine("input(1, 0) Error: { expected", "JsonParsingError")},
      {"a value missing",
       {},
       R"({"size": })",
       failureLine("input(1, 10) Error: { expected", "JsonParsingError")},
      {"a key that is no string",
       {},
       "{size: 10}",
       failureLine("input(1, 5) Error: string literal as key expected", "JsonParsingError")},
      {"no colon",
       {},
       R"({"size" 10})",
       failureLine("input(1, 10) Error: : expected", "JsonParsingError")},
      {"no comma in an object",
       {},
       R"({"size": 10 "lifetime": 5})",
       failureLine("input(1, 22) Error: } expected", "JsonParsingError")},
      {"no comma in an array",
       {},
       R"({"a": [1 2]})",
       failureLine("input(1, 10) Error: ] expected", "JsonParsingError")},
      {"text after the value",
       {},
       kValid + " x",
       failureLine("input(1, " + std::to_string(kValid.size() + 2) + ") Error: EOF expected",
                   "JsonParsingError")},
      {"an error on the second line",
       {},
       "{\n  \"size\" 10}",
       failureLine("input(2, 11) Error: : expected", "JsonParsingError")},
      {"an error after CRLF line ends",
       {},
       "{\r\n\"size\": 1,\r\n\"x\" 2}",
       failureLine("input(3, 5) Error: : expected", "JsonParsingError")},
      {"nesting too deep",
       {},
       "{\"a\": " + std::string(1001, '['),
       failureLine("input(1, 1007) Error: ] expected", "JsonParsingError")},
      {"a missing key",
       {},
       R"({"size": 10})",
       failureLine("key not found: .treasure_count", "KeyError")},
      {"an array at the top", {}, "[1, 2]", failureLine("key not found: .size", "KeyError")},
      {"size 10.0", {}, withValue("size", "10.0"), wanted("{JInt}", ".size", "JFloat")},
      {"size 1e3", {}, withValue("size", "1e3"), wanted("{JInt}", ".size", "JFloat")},
      {"size \"10\"", {}, withValue("size", "\"10\""), wanted("{JInt}", ".size", "JString")},
      {"size beyond 64 bits",
       {},
       withValue("size", "99999999999999999999"),
       wanted("{JInt}", ".size", "JString")},
      {"lifetime null", {}, withValue("lifetime", "null"), wanted("{JInt}", ".lifetime", "JNull")},
      {"population true",
       {},
       withValue("population", "true"),
       wanted("{JInt}", ".population", "JBool")},
      {"treasure_count []",
       {},
       withValue("treasure_count", "[]"),
       wanted("{JInt}", ".treasure_count", "JArray")},
      {"bits {}", {}, withValue("bits", "{}"), wanted("{JInt}", ".bits", "JObject")},
      {"instruction_set 5",
       {},
       withValue("instruction_set", "5"),
       wanted("{JNull, JString}", ".instruction_set", "JInt")},
      {"instruction_set null",
       {},
       withValue("instruction_set", "null"),
       failureLine("Unknown instruction set.", "Defect")},
      {"bits 3",
       {},
       withValue("bits", "3"),
       failureLine("bits in input json must be between 4 and 32 (inclusive).", "Defect")},
      {"bits 33",
       {},
       withValue("bits", "33"),
       failureLine("bits in input json must be between 4 and 32 (inclusive).", "Defect")},
      {"bits -1",
       {},
       withValue("bits", "-1"),
       failureLine("bits in input json must be between 4 and 32 (inclusive).", "Defect")},
      {"population 0",
       {},
       withValue("population", "0"),
       failureLine("population in input json must be at least 1.", "Defect")},
      {"size 0",
       {},
       withValue("size", "0"),
       failureLine("size in input json must be at least 1.", "Defect")},
      {"more treasures than cells",
       {},
       withValue("treasure_count", "37"),
       failureLine("treasure_count in input json must be at most size * size.", "Defect")},
      {"seed abc", {"abc"}, kValid, failureLine("invalid integer: abc", "ValueError")},
      {"seed 0x10", {"0x10"}, kValid, failureLine("invalid integer: 0x10", "ValueError")},
      {"seed with a blank", {" 5"}, kValid, failureLine("invalid integer:  5", "ValueError")},
      {"empty seed", {""}, kValid, failureLine("invalid integer: ", "ValueError")},
      {"seed out of range",
       {"9223372036854775808"},
       kValid,
       failureLine("Parsed integer outside of valid range", "ValueError")},
      {"a seed too long for the report",
       {std::string(3000, 'a')},
       kValid,
       "Error: unhandled exception:  [ValueError]"},
      {"the seed is checked before the file",
       {"x"},
       "{",
       failureLine("invalid integer: x", "ValueError")},
  };
  for (const StartupCase& c : kCases) {
    ProcessOptions options;
    options.args = c.args;
    options.input_json = c.input_json;
    const ProcessResult result = runTurtles(options);
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(lastLine(result.err), c.expected_line) << c.name;
    // lastLine looks at the end only. The count of line feeds also fixes the length of the report,
    // so an extra line before the last one fails the test.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << c.name;
    EXPECT_EQ(result.exit_status, 1) << c.name;
  }
}

// What stands between a string's quotes is that string, raw control bytes and lone surrogates
// included, and a byte-order mark counts in the column of line 1.
TEST(StartupTest, StringContentsAndTheByteOrderMarkAsTheReaderTakesThem) {
  // The mark is three bytes, and each counts as a column: alone it gives column 3, and it moves
  // the error in {"size" 10} from column 10 to 13.
  const std::string bom = "\xEF\xBB\xBF";
  // Puts member first in the valid configuration; substr(1) drops the opening brace, which is
  // written anew. The run then depends only on whether the extra member is accepted.
  auto withMember = [&](const std::string& member) {
    return "{" + member + ", " + kValid.substr(1);
  };
  // The sign of an accepted configuration: stdin_text stays empty, so standard input ends at once
  // and the program stops with this error after its first report.
  const std::string runs = failureLine("EOF reached", "EOFError");
  const std::vector<StartupCase> kCases = {
      {"only a byte-order mark",
       {},
       bom,
       failureLine("input(1, 3) Error: { expected", "JsonParsingError")},
      {"a byte-order mark, then no colon",
       {},
       bom + R"({"size" 10})",
       failureLine("input(1, 13) Error: : expected", "JsonParsingError")},
      {"a raw tab in a string", {}, "\"\t\"", failureLine("key not found: .size", "KeyError")},
      {"a key holding a raw 0x01", {}, withMember("\"a\x01b\": 1"), runs},
      {"a value holding a raw ESC", {}, withMember("\"x\": \"\x1B[31m\""), runs},
      {"a lone high surrogate", {}, withMember(R"("x": "\ud800")"), runs},
      {"a lone low surrogate",
       {},
       R"({"a":"\udc00"})",
       failureLine("key not found: .size", "KeyError")},
      {"a raw line feed in a key",
       {},
       "{\"a\nb\": 1, \"size\" 10}",
       failureLine("input(2, 16) Error: : expected", "JsonParsingError")},
      {"a block comment never closed", {}, kValid + " /* open", runs},
  };
  for (const StartupCase& c : kCases) {
    ProcessOptions options;
    options.input_json = c.input_json;
    const ProcessResult result = runTurtles(options);
    EXPECT_EQ(lastLine(result.err), c.expected_line) << c.name;
    EXPECT_EQ(result.exit_status, 1) << c.name;
    if (c.expected_line == runs) {
      // rfind from position 0 can match only there, so this tests how the output starts. The rest
      // is not compared: these runs get no seed argument and take one from the clock.
      EXPECT_EQ(result.out.rfind("\x1B[40m\x1B[37m\x1B[2J\x1B[1;1fGeneration number: 0\n", 0), 0U)
          << c.name;
    } else {
      EXPECT_EQ(result.out, "") << c.name;
    }
  }
}

TEST(StartupTest, AMissingFileOrADirectoryCannotBeOpened) {
  for (bool as_directory : {false, true}) {
    TempDir dir;
    if (as_directory) std::filesystem::create_directory(dir.path() / "input.json");
    // Default options leave input_json absent, so no file is written: the first pass finds
    // nothing, the second a directory of that name. Both must end in the same message.
    const ProcessResult result = runTurtlesIn(dir.path(), ProcessOptions{});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lastLine(result.err), failureLine("cannot open: input.json", "IOError"));
    EXPECT_EQ(result.exit_status, 1);
  }
}

TEST(StartupTest, ValidSeedsAreAcceptedAndShown) {
  struct Case {
    std::string argument;
    std::string shown;
  };
  // The report shows the parsed number, not the argument: a plus sign and underscores vanish, even
  // a trailing one. The first case is the lowest signed 64-bit value;
  // BadInputEndsTheRunWithItsReport has the value just past the highest.
  const Case kCases[] = {
      {"-9223372036854775808", "-9223372036854775808"},
      {"+5", "5"},
      {"1_000", "1000"},
      {"12_", "12"},
      {"0", "0"},
  };
  for (const Case& c : kCases) {
    ProcessOptions options;
    options.args = {c.argument, "further arguments are ignored"};
    options.input_json = kValid;
    const ProcessResult result = runTurtles(options);
    // The line feeds on both sides tie the match to a whole line, so a shown seed of 50 would not
    // pass for 5.
    EXPECT_NE(result.out.find("\nSeed: " + c.shown + "\n"), std::string::npos) << c.argument;
    EXPECT_EQ(lastLine(result.err), failureLine("EOF reached", "EOFError")) << c.argument;
    EXPECT_EQ(result.exit_status, 1) << c.argument;
  }
}

TEST(StartupTest, WithoutASeedTheClockGivesADifferentSeedEachRun) {
  ProcessOptions options;
  options.input_json = kValid;
  auto seedOf = [&options] {
    const std::string out = runTurtles(options).out;
    // 7 is the length of the searched text, its line feed included, so start is where the number
    // begins.
    const std::size_t start = out.find("\nSeed: ") + 7;
    return out.substr(start, out.find('\n', start) - start);
  };
  const std::string first = seedOf();
  // The bound also checks the unit: a clock in microseconds would give about 1.7e15 and fall far
  // short.
  EXPECT_GT(std::stoll(first), 1'700'000'000'000'000'000LL);  // nanoseconds since 1970, now
  EXPECT_NE(seedOf(), first);
}

}  // namespace
}  // namespace turtles::testing
