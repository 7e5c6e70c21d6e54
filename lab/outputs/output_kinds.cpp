/*
 * Holds one constant table with a row for each kind of output and answers questions about it.
 * Callers walk the whole table as a span, or look up a row by kind or by option text, then pass
 * that row with the run's options to the functions that settle when it is written, what a resume
 * does and how often it records. Those functions let the options override the row, so a row's own
 * writing and resume fields are defaults. Nothing here changes after start-up, so calls need no
 * order.
 */
#include "outputs/output_kinds.hpp"

#include <algorithm>
#include <iterator>

namespace turtles::lab {

namespace {

// Rows are initialised by position, so their values must follow the field order of OutputEntry.
// The row order is also what outputEntries and recordOptionsSentence show.
constexpr OutputEntry kOutputs[] = {
    {OutputKind::Stats, "--stats", "Statistics as CSV (- for standard output)", &RunOptions::stats,
     Writing::Cadence, OnResume::CutBackAndAppend, Records::HeadedLines, true, ".csv", nullptr},
    {OutputKind::Best, "--best", "The best turtles as JSON Lines", &RunOptions::best,
     Writing::Cadence, OnResume::CutBackAndAppend, Records::Lines, true, ".jsonl",
     &RunOptions::best_every},
    {OutputKind::Reports, "--reports",
     "The reports of generations 0, 500, ... as turtles prints them", &RunOptions::reports,
     Writing::Reports, OnResume::CutBackToTheGeneration, Records::Whole, false, ".reports.txt",
     nullptr},
    {OutputKind::Phylogeny, "--phylogeny",
     "Who descends from whom, as the ALife standard's phylogeny CSV, written at the end: the "
     "living turtles and their ancestors",
     &RunOptions::phylogeny, Writing::AtEnd, OnResume::RewrittenAtTheEnd, Records::HeadedLines,
     false, ".phylogeny.csv", &RunOptions::phylogeny_every},
    {OutputKind::Lineage, "--lineage",
     "The line of descent of the last generation's best turtle as JSON Lines, written at the end",
     &RunOptions::lineage, Writing::AtEnd, OnResume::RewrittenAtTheEnd, Records::HeadedLines, false,
     ".lineage.jsonl", nullptr},
    {OutputKind::Population, "--population",
     "Every turtle of every recorded generation as JSON Lines; a snapshot takes about population "
     "x (genome words x (bits/4 + 3) + 80) bytes: 46 KB on the shipped example, 3.1 MB on "
     "configs/medium.json",
     &RunOptions::population, Writing::PopulationCadence, OnResume::CutBackAndAppend,
     Records::HeadedLines, false, ".population.jsonl", &RunOptions::population_every},
    {OutputKind::Checkpoint, "--checkpoint",
     "Keep the run's whole state in FILE, for turtles-lab resume", &RunOptions::checkpoint,
     Writing::Replaced, OnResume::Replaced, Records::Whole, false, ".checkpoint", nullptr},
    {OutputKind::Manifest, "--manifest", "How the run was made and how far it went, as JSON",
     &RunOptions::manifest, Writing::Replaced, OnResume::Replaced, Records::Whole, false,
     ".manifest.json", nullptr},
};

}  // namespace

// The span views the static table, so it and references to its rows stay valid for the whole
// program.
std::span<const OutputEntry> outputEntries() {
  return kOutputs;
}

const OutputEntry& outputEntry(OutputKind kind) {
  // The result is dereferenced without a test for the end, so each OutputKind needs a row in the
  // table.
  return *std::find_if(std::begin(kOutputs), std::end(kOutputs),
                       [kind](const OutputEntry& entry) { return entry.kind == kind; });
}

// The match is exact, dashes included: "--stats" finds a row, "stats" gives null.
const OutputEntry* findOutputEntry(std::string_view option) {
  const auto found =
      std::find_if(std::begin(kOutputs), std::end(kOutputs),
                   [option](const OutputEntry& entry) { return entry.option == option; });
  return found == std::end(kOutputs) ? nullptr : &*found;
}

Writing writingOf(const OutputEntry& entry, const RunOptions& options) {
  if (entry.kind == OutputKind::Best && options.best_at == BestAt::End) return Writing::AtEnd;
  if (entry.kind == OutputKind::Phylogeny && options.phylogeny_every > 0) return Writing::Cadence;
  return entry.writing;
}

// Asks writingOf rather than testing the option again, so both agree on when a phylogeny is on a
// cadence. A best-turtle output written at the end keeps its row's CutBackAndAppend.
OnResume onResumeOf(const OutputEntry& entry, const RunOptions& options) {
  if (entry.kind == OutputKind::Phylogeny && writingOf(entry, options) == Writing::Cadence) {
    return OnResume::CutBackAndAppend;
  }
  return entry.on_resume;
}

std::int64_t cadenceOf(const OutputEntry& entry, const RunOptions& options) {
  // The null test must come first, as most rows have no cadence member to read. With every at 100,
  // a best_every of 50 gives 50 and one of 0 gives 100.
  if (entry.every != nullptr && options.*entry.every > 0) return options.*entry.every;
  return options.every;
}

std::string_view writingName(Writing writing) {
  switch (writing) {
    case Writing::Cadence:
      return "every recorded generation (--every) and the last";
    case Writing::Reports:
      return "every 500th generation, as turtles reports";
    case Writing::PopulationCadence:
      return "every recorded generation (--population-every) and the last";
    case Writing::AtEnd:
      return "at the end";
    case Writing::Replaced:
      return "replaced at each checkpoint and at the end";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

std::string_view onResumeName(OnResume on_resume) {
  switch (on_resume) {
    case OnResume::CutBackAndAppend:
      return "cut back to the checkpoint and appended to";
    case OnResume::CutBackToTheGeneration:
      return "cut back to the checkpoint's generation and appended to";
    case OnResume::RewrittenAtTheEnd:
      return "written again at the end of an extension";
    case OnResume::Replaced:
      return "replaced whole by the resumed run";
  }
  return "";
}

std::string recordOptionsSentence() {
  std::string sentence;
  // Counted beforehand so that the loop knows which separator comes next. With six record outputs,
  // left is 5 after --stats, which adds a comma, 1 after --lineage, which adds "or", and 0 after
  // --population, which adds nothing.
  std::size_t left = static_cast<std::size_t>(
      std::count_if(std::begin(kOutputs), std::end(kOutputs), isRecordOutput));
  for (const OutputEntry& entry : kOutputs) {
    if (!isRecordOutput(entry)) continue;
    sentence += entry.option;
    --left;
    if (left > 1) sentence += ", ";
    if (left == 1) sentence += " or ";
  }
  return sentence;
}

}  // namespace turtles::lab
