// The table of outputs: each entry its own option, path and file name, and the run's command line
// and the outputs command built from it.
#include "outputs/output_kinds.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/outputs_command.hpp"
#include "commands/run.hpp"

namespace turtles::lab {
namespace {

// A set's insert reports false for a value it already holds, so a duplicate fails at the second
// entry that uses it, and the message names that entry's option.
TEST(OutputKindsTest, EveryEntryHasAnOptionPathAndFileNameOfItsOwn) {
  std::set<std::string_view> options, suffixes;
  std::vector<std::string RunOptions::*> paths;  // member pointers have no order, only equality
  std::set<OutputKind> kinds;
  for (const OutputEntry& entry : outputEntries()) {
    EXPECT_TRUE(options.insert(entry.option).second) << entry.option;
    EXPECT_TRUE(suffixes.insert(entry.suffix).second) << entry.option;
    EXPECT_EQ(std::find(paths.begin(), paths.end(), entry.path), paths.end()) << entry.option;
    paths.push_back(entry.path);
    EXPECT_TRUE(kinds.insert(entry.kind).second) << entry.option;
    // Addresses are compared, not contents: both lookups must lead to the table's own entry and
    // not to a copy.
    EXPECT_EQ(&outputEntry(entry.kind), &entry);
    EXPECT_EQ(findOutputEntry(entry.option), &entry);
    // A file replaced whole is no file of records, and a resume replaces it the same way.
    EXPECT_EQ(entry.writing == Writing::Replaced, entry.on_resume == OnResume::Replaced)
        << entry.option;
  }
  // An option that is not in the table gives null, not a failure.
  EXPECT_EQ(findOutputEntry("--every"), nullptr);
}

TEST(OutputKindsTest, EachEntrySetsItsOwnPathOfTheOptions) {
  for (const OutputEntry& entry : outputEntries()) {
    // Fresh options for each entry, so exactly one path is set and an entry that shared another's
    // path would show up as a second name in the list.
    RunOptions options;
    options.*entry.path = "file";
    const std::vector<const OutputEntry*> named = recordOutputsOf(options);
    if (isRecordOutput(entry)) {
      EXPECT_EQ(named, std::vector<const OutputEntry*>{&entry}) << entry.option;
    } else {
      EXPECT_TRUE(named.empty()) << entry.option;
    }
  }
}

TEST(OutputKindsTest, TheRunTakesEveryOutputsOptionWithItsHelpAndTheTableLists) {
  CLI::App app;
  addRunCommand(app, {});
  const CLI::App* run = app.get_subcommand("run");
  // The table is read line by line in step with outputEntries, so it must list the entries in that
  // same order.
  std::istringstream table(outputsTable());
  std::string line;
  std::getline(table, line);
  EXPECT_EQ(line, "option\tsuffix\twritten\ton_resume\thelp");
  for (const OutputEntry& entry : outputEntries()) {
    const CLI::Option* option = run->get_option(std::string(entry.option));
    EXPECT_EQ(option->get_description(), entry.help);
    ASSERT_TRUE(std::getline(table, line));
    EXPECT_EQ(line.substr(0, line.find('\t')), entry.option);
    // The help is taken from after the last tab, so a help text must not hold a tab itself.
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), entry.help);
    // The footer's line of the output: its option, then when it is written.
    const std::string help = run->help();
    const std::string listed = "\n  " + std::string(entry.option) + " ";
    // The search starts at the footer's heading, as the option also appears earlier in the help.
    // The space that ends the searched text keeps --best from matching --best-at.
    const std::size_t at = help.find(listed, help.find("\nOutputs,"));
    ASSERT_NE(at, std::string::npos) << entry.option;
    // Skips the padding between the columns, whatever its width.
    const std::size_t when = help.find_first_not_of(' ', at + listed.size());
    EXPECT_EQ(help.compare(when, writingName(entry.writing).size(), writingName(entry.writing)), 0)
        << entry.option;
  }
  // No line is left over: the table has nothing beyond the entries.
  EXPECT_FALSE(std::getline(table, line));
}

TEST(OutputKindsTest, BestAtEndIsWrittenAtTheEnd) {
  RunOptions options;
  const OutputEntry& best = outputEntry(OutputKind::Best);
  EXPECT_EQ(writingOf(best, options), Writing::Cadence);
  options.best_at = BestAt::End;
  EXPECT_EQ(writingOf(best, options), Writing::AtEnd);
  // The setting belongs to the best output alone, so the statistics keep their cadence.
  EXPECT_EQ(writingOf(outputEntry(OutputKind::Stats), options), Writing::Cadence);
}

// An output's own cadence option moves when it is written, and what a resume cuts back, alone.
TEST(OutputKindsTest, AnOutputsOwnCadenceIsItsAlone) {
  RunOptions options;
  options.every = 3;
  const OutputEntry& stats = outputEntry(OutputKind::Stats);
  const OutputEntry& best = outputEntry(OutputKind::Best);
  const OutputEntry& phylogeny = outputEntry(OutputKind::Phylogeny);
  const OutputEntry& population = outputEntry(OutputKind::Population);
  // Without a cadence of its own, best follows the general one of 3, while population keeps its
  // default of 500.
  EXPECT_EQ(cadenceOf(best, options), 3);
  EXPECT_EQ(cadenceOf(population, options), 500);
  EXPECT_EQ(writingOf(phylogeny, options), Writing::AtEnd);
  EXPECT_EQ(onResumeOf(phylogeny, options), OnResume::RewrittenAtTheEnd);
  // From here best and phylogeny have their own cadences: statistics stay at 3, and phylogeny
  // turns from a file written at the end into one that a resume cuts back and appends to.
  options.best_every = 5;
  options.phylogeny_every = 7;
  EXPECT_EQ(cadenceOf(stats, options), 3);
  EXPECT_EQ(cadenceOf(best, options), 5);
  EXPECT_EQ(writingOf(best, options), Writing::Cadence);
  EXPECT_EQ(writingOf(phylogeny, options), Writing::Cadence);
  EXPECT_EQ(cadenceOf(phylogeny, options), 7);
  EXPECT_EQ(onResumeOf(phylogeny, options), OnResume::CutBackAndAppend);
  // Lineage is still rewritten at the end, although phylogeny's cadence has changed.
  EXPECT_EQ(onResumeOf(outputEntry(OutputKind::Lineage), options), OnResume::RewrittenAtTheEnd);
}

}  // namespace
}  // namespace turtles::lab
