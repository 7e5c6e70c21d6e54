// `turtles-lab trace`: one turtle's run shown step by step on the map of its seed, and its walk
// drawn on the map.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "commands/genome_source.hpp"
#include "input_type.hpp"
#include "map_type.hpp"
#include "turtle_type.hpp"

namespace turtles::lab {

// What happened in one step, besides the program counter moving on.
enum class TraceEvent { None, Moved, FoundTreasure, LeftMap, Rewrote };

// One executed instruction: where it stood, what it was, and what it did.
struct TraceStep {
  std::int64_t step = 0;   // the run's step counter i before the step
  std::uint32_t pc = 0;    // the word executed
  std::uint32_t word = 0;  // its value when executed
  std::int64_t x = 0;      // the position after the step
  std::int64_t y = 0;
  TraceEvent event = TraceEvent::None;
  std::size_t treasure = 0;  // FoundTreasure: the index in the map's treasure list
  std::size_t found = 0;     // the treasures found so far, this one included
  std::uint32_t index = 0;   // Rewrote: the word rewritten, its old and new value
  std::uint32_t old_word = 0;
  std::uint32_t new_word = 0;
};

// Receives every step of a replay as it is made.
using StepSink = std::function<void(const TraceStep&)>;

// The map of a run of `seed`: the random source seeded and the treasures placed as a run does,
// after the configuration has been checked.
Map mapOfRun(const Input& input, std::int64_t seed);

// Runs `genome` on `map`, the library's own run, reporting every step to `sink` up to a Jump to
// itself, whose repeats for the rest of the lifetime are neither stepped through nor reported;
// returns the turtle with the run's path, steps and score.
Turtle replayRun(const Input& input, const Map& map, const std::vector<std::uint32_t>& genome,
                 const StepSink& sink);

// What a step did, as the trace's event column says it: "", "moved", "found treasure k (n of N)",
// "left the map" or "rewrote word i old -> new".
std::string traceEventText(const TraceStep& step, const Input& input, std::size_t treasure_count);

// One row of the trace table for a genome of width `bits`, without a line feed.
std::string traceRow(const TraceStep& step, const Input& input, std::size_t treasure_count);

// The walk drawn on the map's playing area, one text line per row: with ANSI colours when
// `colour` is set, plain characters otherwise, and a legend line.
std::string drawWalk(const Map& map, const Input& input, const Turtle& turtle, bool colour);

// The configuration a trace reads when neither --config nor the record gives one.
inline constexpr const char* kDefaultConfig = "input.json";

// The options that name one turtle of a run: its genome, and the seed and configuration of the
// run when a record does not give them.
struct RunTurtleOptions {
  GenomeSource source;
  std::string seed;     // the run's seed as turtles takes it, with --genome; empty without
  std::string config;   // as given; empty for the record's own, or kDefaultConfig without one
  bool strict = false;  // refuse a configuration key that no configuration has
};

// One turtle of a run: the configuration and seed of the run, the genome, and the record that
// gave them, if one did.
struct RunTurtle {
  Input input;
  std::int64_t seed = 0;
  std::int64_t map_seed = 0;  // whose layout the treasures have
  std::vector<std::uint32_t> genome;
  std::optional<BestRecord> record;
};

// The turtle that `options` name, its configuration checked; raises a failure on bad input.
RunTurtle runTurtleOf(const RunTurtleOptions& options);

// Raises a failure unless the replay of a recorded turtle on `map` gives the steps, score and
// path of its record: a record replayed with another configuration is of another run.
void checkReplay(const RunTurtle& turtle, const Map& map, const RunTurtleOptions& options);

// Adds the options that name a turtle to `command`: the genome source, with --seed for --genome,
// --config and --strict. `best_help` says what the command takes from a --best record.
void addRunTurtleOptions(CLI::App& command, RunTurtleOptions& options,
                         const std::string& best_help);

// The options of the trace command.
struct TraceOptions : RunTurtleOptions {
  bool colour = false;
  bool draw_map = true;
};

// Writes the trace that `options` ask for to `out`; raises a failure on bad input and when the
// replay does not give the recorded steps and score.
void writeTrace(std::ostream& out, const TraceOptions& options);

// Registers the trace command with the program's command line.
void addTraceCommand(CLI::App& app);

}  // namespace turtles::lab
