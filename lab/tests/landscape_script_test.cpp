// scripts/landscape: the drawing of a real landscape, and files that are no landscape refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lab_process.hpp"
#include "script_testing.hpp"

namespace turtles::lab {
namespace {

using namespace script_testing;
using turtles::testing::fileText;
using turtles::testing::runLabIn;
using turtles::testing::TempDir;

// Drives the plotting script as a separate program, first on real data and then on input it has to
// turn down. In the first test each step feeds the next: a turtles-lab run leaves best.jsonl, the
// landscape command turns that into m.csv, and the script draws m.png from it. The second test
// needs no run; it writes faulty files by hand and expects a set message for each.
const std::string kLandscape = std::string(TURTLES_SOURCE_DIR) + "/scripts/landscape";

// The landscape of a best turtle and its knockouts, each drawn as a PNG.
TEST(LandscapeScriptTest, DrawsTheLandscapeOfARealRun) {
  const TempDir dir;
  writeFile(dir.path() / "input.json", kConfigs.at("small"));
  ASSERT_EQ(
      runLabIn(dir.path(), {"run", "--generations", "20", "--seed", "3", "--best", "best.jsonl"})
          .exit_status,
      0);
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{{}, {"--knockouts"}, {"--budget", "40"}}) {
    std::vector<std::string> args = {"landscape", "--best", "best.jsonl", "-o", "m.csv"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult landscape = runLabIn(dir.path(), args);
    ASSERT_EQ(landscape.exit_status, 0) << landscape.err;
    // The rounds share the name m.png, so without the removal a picture from the round before
    // could pass for the output of a script that wrote nothing.
    fs::remove(dir.path() / "m.png");
    const ProcessResult drawn = runIn(dir.path(), kLandscape, {"m.csv", "-o", "m.png"});
    ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "");
    // A PNG file starts with the byte 0x89 and then these three letters, so the check skips one
    // byte.
    EXPECT_EQ(fileText(dir.path() / "m.png").substr(1, 3), "PNG");
  }
}

TEST(LandscapeScriptTest, FilesThatAreNoLandscapeAreRefusedWithAMessage) {
  const TempDir dir;
  makeHugeFile(dir.path() / "huge.csv");
  writeFile(dir.path() / "stats.csv", "generation,top_score\n0,10\n");
  writeFile(dir.path() / "short.csv", "site,old,new,score,steps,delta\n0,1,2,3,4\n");
  writeFile(dir.path() / "text.csv", "site,old,new,score,steps,delta\n0,1,x,3,4,5\n");
  writeFile(dir.path() / "empty.csv", "site,old,new,score,steps,delta\n");
  // In UTF-8 the byte 0xe9 opens a three-byte sequence, which a newline cannot continue.
  writeFile(dir.path() / "latin1.csv", "site,old,new,score,steps,delta\n\xe9\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"/dev/zero", "-o", "m.png"}, "landscape: cannot read /dev/zero: not a file of text"},
      {{"huge.csv", "-o", "m.png"}, "landscape: huge.csv is too large to read"},
      {{"none.csv", "-o", "m.png"}, "landscape: cannot read none.csv: No such file"},
      {{"stats.csv", "-o", "m.png"}, "landscape: stats.csv is not a landscape: its header is not"},
      {{"short.csv", "-o", "m.png"}, "landscape: short.csv line 2 is not a row of six integers"},
      {{"text.csv", "-o", "m.png"}, "landscape: text.csv line 2 is not a row of six integers"},
      {{"empty.csv", "-o", "m.png"}, "landscape: empty.csv holds no mutants"},
      {{"latin1.csv", "-o", "m.png"}, "landscape: latin1.csv is not UTF-8 text"},
  };
  for (const Case& c : kCases) expectRefused(dir.path(), kLandscape, c.args, c.message);
  EXPECT_FALSE(fs::exists(dir.path() / "m.png"));
}

}  // namespace
}  // namespace turtles::lab
