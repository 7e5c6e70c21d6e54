// Running the scripts of scripts/ for their tests, and the configurations they run on.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lab_process.hpp"

namespace turtles::lab::script_testing {

namespace fs = std::filesystem;
using turtles::testing::linesOf;
using turtles::testing::ProcessOptions;
using turtles::testing::ProcessResult;
using turtles::testing::runTurtlesIn;

inline bool shellSucceeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline ProcessResult runIn(const fs::path& dir, const std::string& program,
                           std::vector<std::string> args) {
  ProcessOptions options;
  options.program = program;
  options.args = std::move(args);
  options.timeout_seconds = 120;
  return runTurtlesIn(dir, options);
}

// A CSV line without its last field, cpu_seconds, the one figure that differs between runs.
inline std::string withoutCpuSeconds(const std::string& line) {
  return line.substr(0, line.rfind(','));
}

// Every line of a CSV without its cpu_seconds.
inline std::vector<std::string> rowsWithoutCpuSeconds(const std::string& csv) {
  std::vector<std::string> rows = linesOf(csv);
  for (std::string& row : rows) row = withoutCpuSeconds(row);
  return rows;
}

// The fields of a line of GNU parallel's job log: Seq, Host, Starttime, …, Exitval, Signal,
// Command.
inline std::vector<std::string> joblogFields(const std::string& line) {
  return turtles::testing::splitOn(line, '\t');
}

inline void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline const std::map<std::string, std::string> kConfigs = {
    {"small", R"({"size": 10, "treasure_count": 5, "lifetime": 40, "population": 40,)"
              R"( "instruction_set": "anybit", "bits": 6})"},
    {"wide", R"({"size": 16, "treasure_count": 9, "lifetime": 80, "population": 30,)"
             R"( "instruction_set": "anybit", "bits": 8})"},
};

// A file too large for any memory, made at once: sparse, 1 TiB long.
inline void makeHugeFile(const fs::path& path) {
  writeFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 40), 0);
}

// Runs a script on input it must refuse, within an address space of 4 GiB, so that a script that
// read a device or a huge file on fails quickly (with a traceback) rather than take the machine's
// memory; expects status 1 and `message`, no traceback.
inline void expectRefused(const fs::path& dir, const std::string& script,
                          const std::vector<std::string>& args, const std::string& message) {
  ProcessOptions options;
  options.program = script;
  options.args = args;
  options.address_space_limit = 4L << 30;
  options.timeout_seconds = 30;
  const ProcessResult result = runTurtlesIn(dir, options);
  EXPECT_EQ(result.exit_status, 1) << message;
  EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("Traceback"), std::string::npos) << result.err;
}

}  // namespace turtles::lab::script_testing
