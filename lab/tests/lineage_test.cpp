// scripts/lineage on files that are no line of descent (its drawing of one is in history_test).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lab_process.hpp"
#include "script_testing.hpp"

namespace turtles::lab {
namespace {

using namespace script_testing;
using turtles::testing::TempDir;

const std::string kLineage = std::string(TURTLES_SOURCE_DIR) + "/scripts/lineage";

// A device or a file too large for memory is refused before it is read, and a line that Python's
// reader cannot take (nested too deep, or not UTF-8) is named like any line that is not JSON.
TEST(LineageScriptTest, HostileFilesAreRefusedWithAMessage) {
  const TempDir dir;
  makeHugeFile(dir.path() / "huge.jsonl");
  writeFile(dir.path() / "deep.jsonl", std::string(100000, '[') + "\n");
  writeFile(dir.path() / "latin1.jsonl", "{\"seed\": \"\xe9\"}\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"/dev/zero", "-o", "l.png"}, "lineage: cannot read /dev/zero: not a file of text"},
      {{"huge.jsonl", "-o", "l.png"}, "lineage: huge.jsonl is too large to read"},
      {{"deep.jsonl", "-o", "l.png"}, "lineage: deep.jsonl line 1 is not JSON"},
      {{"latin1.jsonl", "-o", "l.png"}, "lineage: latin1.jsonl is not UTF-8 text"},
  };
  for (const Case& c : kCases) expectRefused(dir.path(), kLineage, c.args, c.message);
  EXPECT_FALSE(fs::exists(dir.path() / "l.png"));
}

}  // namespace
}  // namespace turtles::lab
