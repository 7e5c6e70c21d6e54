// The outputs of a run, one entry each: the option that names its file, its help, when it is
// written and what a resume does with it. `run` and `resume`, the manifest, the checkpoint, the
// help text (and so the manual page), the `outputs` command and the sweep all read this table;
// an output added here needs only its writer (and the observer that feeds it) besides.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "options/run_options.hpp"

namespace turtles::lab {

enum class OutputKind {
  Stats,
  Best,
  Reports,
  Phylogeny,
  Lineage,
  Population,
  Checkpoint,
  Manifest
};

// When a run writes an output.
enum class Writing {
  Cadence,            // a record at each generation that --every records, and at the last
  Reports,            // at the generations that turtles reports, every 500th
  PopulationCadence,  // at each generation that --population-every records, and at the last
  AtEnd,              // once, after the last generation
  Replaced,           // replaced whole at each checkpoint and at the end
};

// What a resume does with an output it goes on writing.
enum class OnResume {
  // Cut back to its length at the checkpoint's generation and appended to; an extension also
  // cuts off what the last generation had only for being the last (a record off the cadence).
  CutBackAndAppend,
  // As CutBackAndAppend, but a report belongs to its generation alone and is never cut off.
  CutBackToTheGeneration,
  // Written again from empty at the new end when the run is extended; as it was when not.
  RewrittenAtTheEnd,
  // Replaced whole, as the run replaced it.
  Replaced,
};

// What one write of an output holds, for counting its records.
enum class Records {
  Lines,        // a record a line
  HeadedLines,  // a record a line, after a first line that is a header or the run's world
  Whole,        // one record, however many lines (a report)
};

struct OutputEntry {
  OutputKind kind;
  std::string_view option;  // "--stats"
  std::string_view help;
  std::string RunOptions::*path;
  Writing writing;
  OnResume on_resume;
  Records records;
  // At most one record a generation, which a resume checks a checkpoint's count of rows by.
  bool one_a_generation;
  // The file's name ending in a sweep's jobs directory; empty for an output a sweep passes no
  // path of.
  std::string_view suffix;
  // The option of its own cadence (--best-every, --population-every, --phylogeny-every), 0 where
  // unset; none for an output on --every's or on none.
  std::int64_t RunOptions::*every;
};

// Every output, in the order in which a run opens them and its manifest lists them.
std::span<const OutputEntry> outputEntries();

// The entry of a kind, and of an option ("--stats"; none for another).
const OutputEntry& outputEntry(OutputKind kind);
const OutputEntry* findOutputEntry(std::string_view option);

// The files of records (every output but the checkpoint and the manifest, which are replaced).
inline bool isRecordOutput(const OutputEntry& entry) {
  return entry.writing != Writing::Replaced;
}

// When this run writes the output: as the entry says, but for --best-at end, which writes the
// best turtle at the end only, and --phylogeny-every, which writes the phylogeny on its cadence.
Writing writingOf(const OutputEntry& entry, const RunOptions& options);

// What a resume of this run does with the output: as the entry says, but for a phylogeny written
// on a cadence, whose snapshots are cut back and appended to like any other record's.
OnResume onResumeOf(const OutputEntry& entry, const RunOptions& options);

// The K of the generations g % K = 0 at which this run records an output written on a cadence:
// its own option's when set, else --every's.
std::int64_t cadenceOf(const OutputEntry& entry, const RunOptions& options);

// The names of Writing and OnResume values, as the `outputs` command prints them.
std::string_view writingName(Writing writing);
std::string_view onResumeName(OnResume on_resume);

// The options of the record outputs, as a sentence lists them: "--stats, --best, … or
// --population".
std::string recordOptionsSentence();

}  // namespace turtles::lab
