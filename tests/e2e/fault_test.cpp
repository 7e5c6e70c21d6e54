// The whole program under hostile conditions: configuration files that are huge, binary or
// unreadable, standard streams that are closed, and memory that runs out. Each must end in the
// program's own failure report and exit status 1, never in a crash, a sanitizer report or a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/process.hpp"
#include "sanitizer.hpp"

namespace turtles::testing {
namespace {

using namespace std::string_literals;  // "…"s keeps embedded NUL bytes

const std::string kValidInput =
    R"({"size": 10, "treasure_count": 3, "lifetime": 20, "population": 20, )"
    R"("instruction_set": "anybit", "bits": 8})";

// kValidInput with extra members before its closing brace.
std::string validInputWith(const std::string& members) {
  return kValidInput.substr(0, kValidInput.size() - 1) + ", " + members + "}";
}

std::string report(const std::string& message, const std::string& kind) {
  return "Error: unhandled exception: " + message + " [" + kind + "]";
}

std::string syntaxReport(int line, int column, const std::string& expected) {
  return report("input(" + std::to_string(line) + ", " + std::to_string(column) +
                    ") Error: " + expected + " expected",
                "JsonParsingError");
}

const std::string kEndOfInputReport = report("EOF reached", "EOFError");
const std::string kBadDescriptorReport = report("errno: 9 `Bad file descriptor`", "IOError");

// Standard error must hold the two-line report and nothing else: a sanitizer report or a signal
// message would add lines, and a crash would change the status.
void expectFailureReport(const ProcessResult& result, const std::string& second_line,
                         const std::string& context) {
  EXPECT_EQ(result.signal, 0) << context << "\nstderr:\n" << result.err;
  EXPECT_EQ(result.exit_status, 1) << context << "\nstderr:\n" << result.err;
  const std::vector<std::string> lines = linesOf(result.err);
  ASSERT_EQ(lines.size(), 2U) << context << "\nstderr:\n" << result.err;
  EXPECT_FALSE(lines[0].starts_with("Error:")) << context << ": the site line is missing";
  EXPECT_EQ(lastLine(result.err), second_line) << context;
  EXPECT_TRUE(result.err.ends_with("\n")) << context;
}

ProcessResult runWithInput(const std::string& input_json) {
  ProcessOptions options;
  options.args = {"42"};
  options.input_json = input_json;
  return runTurtles(options);
}

TEST(FaultTest, NestingPastTheLimitFailsAtTheOpeningThatCrossesIt) {
  // The top level is depth 0, so the opening at depth 1001 is the one refused, and the column
  // is the byte just after it. Ten megabytes of openings would overflow the stack of a reader
  // that recursed without a limit.
  const std::size_t kTenMegabytes = std::size_t{10} << 20;
  struct Case {
    std::string name;
    std::string level;  // the text that opens one level
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"arrays", "[", syntaxReport(1, 1002, "]")},
      {"objects", R"({"k":)", syntaxReport(1, 1001 * 5 + 1, "}")},
      {"arrays in objects", R"({"k":[)", syntaxReport(1, 500 * 6 + 6, "]")},
  };
  for (const Case& c : cases) {
    std::string text;
    text.reserve(kTenMegabytes + c.level.size());
    while (text.size() < kTenMegabytes) text += c.level;
    expectFailureReport(runWithInput(text), c.expected, c.name);
  }
}

TEST(FaultTest, BinaryBytesInAndAroundTheConfiguration) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Outside strings a byte that starts no token is refused where it stands.
      {"NUL as the whole file", "\0"s, syntaxReport(1, 1, "{")},
      {"0xFF as a value", "{\"size\": \xff}", syntaxReport(1, 10, "{")},
      {"0xFE where a key belongs", "{\xfe\"size\": 1}",
       syntaxReport(1, 2, "string literal as key")},
      {"NUL after the value", kValidInput + "\0"s,
       syntaxReport(1, static_cast<int>(kValidInput.size()) + 1, "EOF")},
      {"UTF-8 letter on a line after the value", kValidInput + "\r\n\xc3\xa9",
       syntaxReport(2, 1, "EOF")},
      {"byte-order mark past the start", " \xef\xbb\xbf" + kValidInput, syntaxReport(1, 2, "{")},
      // Inside a string every byte is kept as it is, a NUL or a raw control byte too, so a
      // string stays a string and an ignored member loads and the run goes on to its first
      // report...
      {"control byte in a string", "{\"size\": \"\x01\"}",
       report("Incorrect JSON kind. Wanted '{JInt}' in '.size' but got 'JString'.",
              "JsonKindError")},
      {"NUL in an ignored key", validInputWith("\"si\0ze\": 10"s), kEndOfInputReport},
      {"invalid UTF-8 in an ignored value", validInputWith("\"note\": \"\xff\xfe\xc0\xaf\x80\""),
       kEndOfInputReport},
      {"invalid UTF-8 as an ignored key", validInputWith("\"\xc0\xaf\xed\xa0\x80\": 1"),
       kEndOfInputReport},
      {"escaped NUL in an ignored value", validInputWith(R"("note": "a\u0000b")"),
       kEndOfInputReport},
      {"byte-order mark at the start", "\xef\xbb\xbf" + kValidInput, kEndOfInputReport},
      // ...while an instruction set name with a stray byte is no known name, even when the byte
      // is a NUL that a C string would stop at.
      {"raw NUL in the instruction set", validInputWith("\"instruction_set\": \"any\0bit\""s),
       report("Unknown instruction set.", "Defect")},
      {"invalid UTF-8 in the instruction set",
       validInputWith("\"instruction_set\": \"anybit\xff\""),
       report("Unknown instruction set.", "Defect")},
      {"escaped NUL in the instruction set", validInputWith(R"("instruction_set": "anybit\u0000")"),
       report("Unknown instruction set.", "Defect")},
  };
  for (const Case& c : cases) {
    const ProcessResult result = runWithInput(c.text);
    expectFailureReport(result, c.expected, c.name);
    if (c.expected == kEndOfInputReport) {
      EXPECT_NE(result.out.find("Generation number: 0\n"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(result.out, "") << c.name << ": start-up prints nothing";
    }
  }
}

TEST(FaultTest, AFailedReadOfTheConfigurationNamesTheSystemError) {
  // The process's own memory opens like a file, and reading its unmapped first page fails.
  TempDir dir;
  std::filesystem::create_symlink("/proc/self/mem", dir.path() / "input.json");
  ProcessOptions options;
  options.args = {"42"};
  const ProcessResult result = runTurtlesIn(dir.path(), options);
  expectFailureReport(result, report("errno: 5 `Input/output error`", "IOError"), "/proc/self/mem");
  EXPECT_EQ(result.out, "");
}

TEST(FaultTest, AnUnreadableConfigurationCannotBeOpened) {
  TempDir dir;
  std::ofstream(dir.path() / "input.json") << kValidInput;
  ASSERT_EQ(::chmod((dir.path() / "input.json").c_str(), 0), 0);
  ProcessOptions options;
  options.args = {"42"};
  if (::geteuid() == 0) {
    // Root reads a file whatever its mode, so the program runs as nobody, in a directory it
    // may enter.
    constexpr int kNobody = 65534;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    options.user_id = kNobody;
  }
  const ProcessResult result = runTurtlesIn(dir.path(), options);
  if (options.user_id >= 0 && result.exit_status == 127 && result.err.empty()) {
    GTEST_SKIP() << "nobody may not run the binary where it was built";
  }
  expectFailureReport(result, report("cannot open: input.json", "IOError"), "mode 000");
}

TEST(FaultTest, ClosedStandardStreams) {
  struct Case {
    std::string name;
    bool close_stdin;
    bool close_stdout;
    bool report_drawn;
  };
  // A closed output shows at the first checked write after the first line's flush failed; a
  // closed input only at the pause, after the whole report is out.
  const std::vector<Case> cases = {
      {"standard output", false, true, false},
      {"standard input", true, false, true},
      {"both", true, true, false},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.args = {"42"};
    options.input_json = kValidInput;
    options.close_stdin = c.close_stdin;
    options.close_stdout = c.close_stdout;
    const ProcessResult result = runTurtles(options);
    expectFailureReport(result, kBadDescriptorReport, c.name);
    if (c.report_drawn) {
      EXPECT_EQ(lastLine(result.out), "Press enter to continue.") << c.name;
      EXPECT_NE(result.out.find("Generation number: 0\n"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(result.out, "") << c.name;
    }
  }
}

TEST(FaultTest, ExhaustedMemoryPrintsOnlyOutOfMemory) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's allocator reports exhausted memory itself";
  }
  // Room for the program and its libraries, far too little for the first three cases; the
  // last two need more than any machine has, and end so without a limit.
  constexpr long kLimit = 256L << 20;
  struct Case {
    std::string name;
    std::string input_json;
    long limit;
  };
  const std::vector<Case> cases = {
      // 2^29 words of 4 bytes make one genome.
      {"a genome",
       R"({"size": 10, "treasure_count": 3, "lifetime": 20, "population": 20, )"
       R"("instruction_set": "anybit", "bits": 32})",
       kLimit},
      {"the map",
       R"({"size": 100000, "treasure_count": 3, "lifetime": 20, "population": 20, )"
       R"("instruction_set": "anybit", "bits": 8})",
       kLimit},
      {"the population",
       R"({"size": 10, "treasure_count": 3, "lifetime": 20, "population": 1000000000000, )"
       R"("instruction_set": "anybit", "bits": 4})",
       kLimit},
      {"a map beyond any machine",
       R"({"size": 4000000000, "treasure_count": 1, "lifetime": 20, "population": 1, )"
       R"("instruction_set": "anybit", "bits": 8})",
       0},
      {"a population beyond any machine",
       R"({"size": 10, "treasure_count": 1, "lifetime": 20, "population": 1000000000000000, )"
       R"("instruction_set": "anybit", "bits": 4})",
       0},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.args = {"42"};
    options.input_json = c.input_json;
    options.address_space_limit = c.limit;
    const ProcessResult result = runTurtles(options);
    EXPECT_EQ(result.signal, 0) << c.name;
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_EQ(result.err, "out of memory\n") << c.name;
    EXPECT_EQ(result.out, "") << c.name;
  }
}

}  // namespace
}  // namespace turtles::testing
