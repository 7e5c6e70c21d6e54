// scripts/phylogeny on files that are no phylogeny (its trees are in history_test).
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

const std::string kPhylogeny = std::string(TURTLES_SOURCE_DIR) + "/scripts/phylogeny";

// A device or a file too large for memory is refused before it is read, and what the CSV reader
// refuses (a field past its limit) is a message, not a traceback.
TEST(PhylogenyScriptTest, HostileFilesAreRefusedWithAMessage) {
  const TempDir dir;
  makeHugeFile(dir.path() / "huge.csv");
  writeFile(dir.path() / "long.csv", "id,ancestor_list,origin_time,destruction_time\n0,\"" +
                                         std::string(200000, 'x') + "\",0,\n");
  writeFile(dir.path() / "latin1.csv",
            "id,ancestor_list,origin_time,destruction_time\n0,[],0,\xe9\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"/dev/zero", "--newick", "t.nwk"}, "phylogeny: cannot read /dev/zero: not a file of text"},
      {{"huge.csv", "--newick", "t.nwk"}, "phylogeny: huge.csv is too large to read"},
      {{"long.csv", "--newick", "t.nwk"}, "phylogeny: long.csv is not a CSV: field larger"},
      {{"latin1.csv", "--newick", "t.nwk"}, "phylogeny: latin1.csv is not UTF-8 text"},
  };
  for (const Case& c : kCases) expectRefused(dir.path(), kPhylogeny, c.args, c.message);
  EXPECT_FALSE(fs::exists(dir.path() / "t.nwk"));
}

}  // namespace
}  // namespace turtles::lab
