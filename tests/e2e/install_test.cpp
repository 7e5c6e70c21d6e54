// What a user gets beside the program: the installed tree and the program running from it, the
// manual pages, and the set-up script that tells what to install.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/process.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

const std::string kShippedInput =
    R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200, )"
    R"("instruction_set": "anybit", "bits": 8})";

// Runs a shell command with its output in `log`; its exit status.
int shell(const std::string& command, const fs::path& log) {
  const int status = std::system((command + " >'" + log.string() + "' 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first line that the report prints, after its control sequences.
std::string firstReportLine(const std::string& out) {
  const std::string home = "\x1b[1;1f";
  const std::size_t begin = out.find(home);
  if (begin == std::string::npos) return "";
  const std::size_t start = begin + home.size();
  return out.substr(start, out.find('\n', start) - start);
}

// Installs what the build installs under `prefix`, as `make install` does.
::testing::AssertionResult installInto(const fs::path& prefix) {
  const fs::path log = prefix / "install.log";
  if (shell("'" TURTLES_CMAKE_COMMAND "' --install '" TURTLES_BUILD_DIR "' --prefix '" +
                prefix.string() + "'",
            log) != 0) {
    return ::testing::AssertionFailure() << fileText(log);
  }
  return ::testing::AssertionSuccess();
}

TEST(InstallTest, TheInstalledProgramRunsBesideItsManualAndReadme) {
  TempDir prefix;
  ASSERT_TRUE(installInto(prefix.path()));

  const fs::path page = prefix.path() / "share/man/man1/turtles.1";
  // The installed README shows every picture it links to.
  const fs::path doc = prefix.path() / "share/doc/turtles";
  const std::string readme = fileText(doc / "README.md");
  EXPECT_NE(readme, "");
  // The licence travels with every copy, as it asks, and the citation with it.
  for (const char* file : {"LICENSE", "CITATION.cff"}) {
    EXPECT_EQ(fileText(doc / file), fileText(fs::path(TURTLES_SOURCE_DIR) / file)) << file;
  }
  std::size_t pictures = 0;
  for (std::size_t at = readme.find("](docs/"); at != std::string::npos;
       at = readme.find("](docs/", at + 1)) {
    const std::size_t begin = at + 2;
    const fs::path picture = readme.substr(begin, readme.find(')', begin) - begin);
    EXPECT_TRUE(fs::exists(doc / picture)) << picture;
    ++pictures;
  }
  EXPECT_GE(pictures, 2U) << "the README shows the report and the sweep's plot";
  EXPECT_NE(fileText(page).find("\"turtles " TURTLES_VERSION "\""), std::string::npos)
      << "the installed manual page shows no version";

  // The installed copy, not the one in the build tree, runs to its first report.
  TempDir run_dir;
  ProcessOptions options;
  options.program = (prefix.path() / "bin/turtles").string();
  options.args = {"42"};
  options.input_json = kShippedInput;
  const ProcessResult result = runTurtlesIn(run_dir.path(), options);
  EXPECT_EQ(firstReportLine(result.out), "Generation number: 0");
  EXPECT_EQ(lastLine(result.err), "Error: unhandled exception: EOF reached [EOFError]");
  EXPECT_EQ(result.exit_status, 1);

  if (TURTLES_WITH_LAB != 0) {
    options.program = (prefix.path() / "bin/turtles-lab").string();
    options.args = {"--version"};
    const ProcessResult lab = runTurtlesIn(run_dir.path(), options);
    EXPECT_EQ(lab.out, "turtles-lab " TURTLES_VERSION "\n");
    EXPECT_EQ(lab.exit_status, 0);
  }
}

// The companion installs as a family of tools: the program, its scripts under the family's
// names, the guide, a manual page for the program and each subcommand with every option that
// its --help lists, and bash completion that works from the installed tree.
TEST(InstallTest, TheCompanionInstallsItsScriptsPagesGuideAndCompletion) {
  if (TURTLES_WITH_LAB == 0) GTEST_SKIP() << "built without the companion";
  TempDir prefix;
  ASSERT_TRUE(installInto(prefix.path()));
  const fs::path bin = prefix.path() / "bin";

  for (const char* script : {"sweep", "plot", "lineage", "phylogeny", "landscape"}) {
    const fs::path installed = bin / (std::string("turtles-") + script);
    EXPECT_EQ(fileText(installed), fileText(fs::path(TURTLES_SOURCE_DIR) / "scripts" / script))
        << installed;
    EXPECT_EQ(::access(installed.c_str(), X_OK), 0) << installed;
    // An installed script names itself as the user calls it.
    ProcessOptions help;
    help.program = installed.string();
    help.args = {"--help"};
    const ProcessResult shown = runTurtlesIn(prefix.path(), help);
    EXPECT_EQ(shown.exit_status, 0) << installed;
    EXPECT_NE(shown.out.find("sage: turtles-" + std::string(script)), std::string::npos)
        << shown.out;
    EXPECT_EQ(shown.out.find("scripts/"), std::string::npos) << shown.out;
  }
  // The module the scripts share stands beside them, where the sweep finds it for its seeds.
  EXPECT_EQ(fileText(bin / "turtles_scripts.py"),
            fileText(fs::path(TURTLES_SOURCE_DIR) / "scripts/turtles_scripts.py"));
  ProcessOptions seeds;
  seeds.program = (bin / "turtles-sweep").string();
  seeds.args = {"-g", "1", "-s", "3-1", "absent.json"};
  const ProcessResult refused = runTurtlesIn(prefix.path(), seeds);
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.err.find("sweep: the seed range 3-1 counts down"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(bin / "turtles-install-deps")) << "a developer's script, not a tool";
  EXPECT_EQ(fileText(prefix.path() / "share/doc/turtles/lab/README.md"),
            fileText(fs::path(TURTLES_SOURCE_DIR) / "lab/README.md"));

  TempDir scratch;
  ProcessOptions options;
  options.program = (bin / "turtles-lab").string();
  for (const std::string subcommand :
       {"", "run", "resume", "replay", "trace", "disasm", "landscape", "outputs"}) {
    const std::string name = subcommand.empty() ? "turtles-lab" : "turtles-lab-" + subcommand;
    const std::string page = fileText(prefix.path() / "share/man/man1" / (name + ".1"));
    ASSERT_NE(page, "") << name;
    EXPECT_NE(page.find("\"turtles " TURTLES_VERSION "\""), std::string::npos) << name;
    // (A page's SEE ALSO names the other pages; ProjectFilesTest checks it whole.)
    const char* other = subcommand.empty() ? "turtles\\-lab\\-run (1)" : "turtles\\-lab (1)";
    EXPECT_NE(page.find(other), std::string::npos) << name << ": no SEE ALSO";
    options.args = {"--help"};
    if (!subcommand.empty()) options.args.insert(options.args.begin(), subcommand);
    const ProcessResult help = runTurtlesIn(scratch.path(), options);
    ASSERT_EQ(help.exit_status, 0) << name;
    // Every option of the help, and the first line of its text, are on the page.
    for (const std::string& line : linesOf(help.out)) {
      const std::size_t begin = line.find("--");
      if (line.starts_with("  ") && begin != std::string::npos &&
          line.find_first_not_of(' ') == begin) {
        const std::string option = line.substr(begin, line.find_first_of(" =", begin) - begin);
        std::string roff;
        for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(roff), std::string::npos) << name << ": " << option;
      }
    }
    std::string description = linesOf(help.out).front();
    for (std::size_t at = description.find('-'); at != std::string::npos;
         at = description.find('-', at + 2)) {
      description.replace(at, 1, "\\-");
    }
    EXPECT_NE(page.find(description), std::string::npos) << name;
  }

  // The installed completion offers the subcommands, an option of one and an option's choices.
  const fs::path completion = prefix.path() / "share/bash-completion/completions/turtles-lab";
  ASSERT_TRUE(fs::exists(completion));
  struct Case {
    std::string words;  // after the program
    std::string offered;
  };
  const Case kCases[] = {
      {"''", "disasm landscape outputs replay resume run trace view"},
      {"view --ex", "--export"},
      {"resume --gen", "--generations"},
      {"tr", "trace"},
      {"run --gen", "--generations"},
      {"trace --col", "--color"},
      {"trace --color ''", "always auto never"},
      {"run --best-at ''", "end every"},
      {"run --generations ''", ""},
      {"disasm --b", "--best --bits"},
  };
  for (const Case& c : kCases) {
    const std::string script = "source '" + completion.string() + "'; COMP_WORDS=('" +
                               (bin / "turtles-lab").string() + "' " + c.words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _turtles_lab; " +
                               "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '";
    options.program = "/bin/bash";
    options.args = {"-c", script};
    const ProcessResult offered = runTurtlesIn(scratch.path(), options);
    EXPECT_EQ(offered.out, c.offered + "\n") << c.words << "\n" << offered.err;
  }
}

TEST(ManPageTest, EveryPageRendersWithoutWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is missing";
  const fs::path man_dir = fs::path(TURTLES_BUILD_DIR) / "man";
  std::vector<fs::path> pages;
  for (const fs::directory_entry& entry : fs::directory_iterator(man_dir)) {
    pages.push_back(entry.path());
  }
  ASSERT_FALSE(pages.empty()) << "no manual page in " << man_dir;
  TempDir scratch;
  for (const fs::path& page : pages) {
    // groff writes its warnings to standard error and, with -z, nothing else.
    const fs::path warnings = scratch.path() / (page.filename().string() + ".warnings");
    EXPECT_EQ(std::system(("groff -man -ww -z '" + page.string() + "' 2>'" + warnings.string() +
                           "' </dev/null")
                              .c_str()),
              0)
        << page;
    EXPECT_EQ(fileText(warnings), "") << page;
    EXPECT_EQ(fileText(page).find("@PROJECT_VERSION@"), std::string::npos) << page;
  }
  // turtles(1) describes every key of input.json.
  const std::string page = fileText(man_dir / "turtles.1");
  for (const char* key :
       {"size", "treasure_count", "lifetime", "population", "instruction_set", "bits"}) {
    EXPECT_NE(page.find(std::string(".BI ") + key + " "), std::string::npos) << key;
  }
}

// scripts/install-deps on a machine without the tools and without apt-get on the PATH, where
// root fares as any other user: it installs nothing and stops with the one line to run.
TEST(InstallDepsTest, WithoutAWayToInstallItNamesTheMissingPackagesAndStops) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path empty = dir.path() / "empty-path";
  fs::create_directory(empty);
  const std::string script = fs::path(TURTLES_SOURCE_DIR) / "scripts/install-deps";
  ProcessOptions options;
  options.program = "/usr/bin/env";
  // Nothing on PATH: every command-line tool is missing, whatever this machine has.
  const auto runScript = [&](const std::vector<std::string>& targets) {
    options.args = {"-i", "PATH=" + empty.string(), "/bin/bash", script};
    options.args.insert(options.args.end(), targets.begin(), targets.end());
    return runTurtlesIn(dir.path(), options);
  };

  const ProcessResult result = runScript({"run", "fuzz"});
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("\n    sudo apt-get install -y make g++ cmake ninja-build clang "
                            "libclang-rt-dev\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.exit_status, 1);

  const ProcessResult unknown = runScript({"runn"});
  EXPECT_NE(unknown.err.find("unknown target 'runn'"), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.exit_status, 2);
}

}  // namespace
}  // namespace turtles::testing
