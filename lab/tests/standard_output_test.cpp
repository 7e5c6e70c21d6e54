// The commands that write to standard output report a write that failed, naming what they wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lab_process.hpp"

namespace turtles::testing {
namespace {

TEST(StandardOutputTest, AFullStandardOutputFailsTheCommandNamingWhatItWrote) {
  // Every word a Jump to word 0: 32 words of 8 bits.
  const std::vector<std::string> genome(32, "40");
  struct Case {
    std::vector<std::string> args;
    std::string what;
  };
  std::vector<std::string> disasm = {"disasm", "--bits", "8", "--genome"};
  std::vector<std::string> trace = {"trace", "--seed", "5", "--genome"};
  disasm.insert(disasm.end(), genome.begin(), genome.end());
  trace.insert(trace.end(), genome.begin(), genome.end());
  const Case kCases[] = {{disasm, "listing"}, {trace, "trace"}};
  for (const Case& c : kCases) {
    TempDir dir;
    ProcessOptions options;
    options.program = labBinary();
    options.args = c.args;
    options.input_json = fileText(std::filesystem::path(TURTLES_SOURCE_DIR) / "input.json");
    options.stdout_path = "/dev/full";
    const ProcessResult result = runTurtlesIn(dir.path(), options);
    EXPECT_EQ(result.exit_status, 1) << c.what;
    EXPECT_EQ(lastLine(result.err), "Error: unhandled exception: cannot write the " + c.what +
                                        " to standard output [IOError]");
  }
}

}  // namespace
}  // namespace turtles::testing
