// The files that a group reads before it adopts the project: the licence, the citation, and the
// README's statements about the build, held to what the build and the set-up script really do.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/process.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = TURTLES_SOURCE_DIR;

// The top-level keys of a CFF file (YAML) with the text after their colon; a key whose value
// is a block (a list, a folded text) maps to the block's first line.
std::map<std::string, std::string> cffKeys(const std::string& text) {
  std::map<std::string, std::string> keys;
  const std::vector<std::string> lines = linesOf(text);
  const std::regex key(R"(^([a-z][a-z-]*):\s*(.*)$)");
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::smatch match;
    if (!std::regex_match(lines[k], match, key)) continue;
    std::string value = match[2];
    if ((value.empty() || value == ">-") && k + 1 < lines.size()) value = lines[k + 1];
    keys[match[1]] = value;
  }
  return keys;
}

std::string unquoted(const std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

TEST(ProjectFilesTest, TheLicenceIsMitForTheTurtlesAuthors) {
  const std::vector<std::string> lines = linesOf(fileText(kSource / "LICENSE"));
  ASSERT_GE(lines.size(), 20u);
  EXPECT_EQ(lines[0], "MIT License");
  EXPECT_TRUE(
      std::regex_match(lines[2], std::regex(R"(Copyright \(c\) \d{4} the turtles authors)")))
      << lines[2];
  const std::string text = fileText(kSource / "LICENSE");
  EXPECT_NE(text.find("Permission is hereby granted, free of charge"), std::string::npos);
  EXPECT_NE(text.find("THE SOFTWARE IS PROVIDED \"AS IS\""), std::string::npos);
}

TEST(ProjectFilesTest, TheCitationNamesThisVersionAndTheLicence) {
  const std::map<std::string, std::string> keys = cffKeys(fileText(kSource / "CITATION.cff"));
  EXPECT_EQ(keys.count("cff-version") ? keys.at("cff-version") : "", "1.2.0");
  // The one place the version lives is the project() of CMakeLists.txt, which the build passes.
  EXPECT_EQ(keys.count("version") ? unquoted(keys.at("version")) : "", TURTLES_VERSION);
  EXPECT_EQ(keys.count("license") ? keys.at("license") : "", "MIT");
  for (const char* required : {"message", "title", "authors", "abstract", "keywords"}) {
    EXPECT_TRUE(keys.count(required) && !keys.at(required).empty()) << required;
  }
  EXPECT_NE(fileText(kSource / "CITATION.cff").find("name: \"the turtles authors\""),
            std::string::npos);
}

// What ctest lists for this build's suite, as `ctest -N` prints it (the cluster tests left out,
// as the presets leave them out).
std::string suiteListing() {
  std::string command = "'";
  command += (fs::path(TURTLES_CMAKE_COMMAND).parent_path() / "ctest").string();
  command += "' --test-dir '" TURTLES_BUILD_DIR "' -N -LE cluster 2>&1";
  return shellOutput(command);
}

TEST(ProjectFilesTest, TheReadmesCountOfTestsIsTheSuitesAndTheirNamesAreReadable) {
  const std::string listing = suiteListing();
  std::smatch total;
  ASSERT_TRUE(std::regex_search(listing, total, std::regex(R"(Total Tests: (\d+))"))) << listing;
  const std::string readme = fileText(kSource / "README.md");
  std::smatch claimed;
  ASSERT_TRUE(std::regex_search(readme, claimed, std::regex(R"(the two suites of (\d+) tests)")));
  EXPECT_EQ(claimed[1], total[1]) << "the README counts the suites' tests wrong";
  // A parameterised test is named by its case, not by the bytes of its parameter.
  EXPECT_EQ(listing.find("GetParam()"), std::string::npos) << listing;
  EXPECT_NE(listing.find("KillAndResumeTest.EveryStopAndResumeEndsInTheBytesOfTheRunWithoutStops/"
                         "checkpoint_writes\n"),
            std::string::npos);
}

TEST(ProjectFilesTest, TheReadmeNamesEveryPackageThatTheTestTargetsInstall) {
  const std::string readme = fileText(kSource / "README.md");
  const std::string script = (kSource / "scripts/install-deps").string();
  for (const char* target : {"test", "cluster"}) {
    const std::vector<std::string> packages =
        linesOf(shellOutput("'" + script + "' --list " + target));
    EXPECT_GT(packages.size(), 3u) << target;
    for (std::string package : packages) {
      // The clang runtime's package carries clang's version, which the README leaves open.
      package =
          std::regex_replace(package, std::regex(R"(^libclang-rt-\d+-dev$)"), "libclang-rt-N-dev");
      std::string quoted = "`";
      quoted += package;
      quoted += '`';
      EXPECT_NE(readme.find(quoted), std::string::npos)
          << "make " << target << " installs " << package << ", which the README does not name";
    }
  }
  // And the version it states is the project's.
  EXPECT_NE(readme.find("The version, " TURTLES_VERSION ", is set once"), std::string::npos);
}

#if TURTLES_WITH_LAB
// Each manual page of the companion points to the others, not to itself, and to every script.
TEST(ProjectFilesTest, EachCompanionPageSeesAlsoTheOthersAndEveryScript) {
  const std::vector<std::string> pages = {
      "turtles-lab",           "turtles-lab-run",     "turtles-lab-resume",
      "turtles-lab-replay",    "turtles-lab-trace",   "turtles-lab-disasm",
      "turtles-lab-landscape", "turtles-lab-outputs", "turtles-lab-view"};
  for (const std::string& page : pages) {
    const std::string text = fileText(fs::path(TURTLES_BUILD_DIR) / "man" / (page + ".1"));
    const std::size_t start = text.find(".SH \"SEE ALSO\"");
    ASSERT_NE(start, std::string::npos) << page;
    const std::string see_also = text.substr(start, text.find(".SH", start + 1) - start);
    const auto names = [&see_also](const std::string& name) {
      return see_also.find(std::regex_replace(name, std::regex("-"), "\\-") + " (1)") !=
             std::string::npos;
    };
    for (const std::string& other : pages) EXPECT_EQ(names(other), other != page) << page;
    EXPECT_TRUE(names("turtles")) << page;
    for (const char* script : {"turtles\\-sweep", "turtles\\-plot", "turtles\\-lineage",
                               "turtles\\-phylogeny", "turtles\\-landscape"}) {
      EXPECT_NE(see_also.find(script), std::string::npos) << page << " " << script;
    }
  }
}
#endif

}  // namespace
}  // namespace turtles::testing
