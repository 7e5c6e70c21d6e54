/*
 * Replays the run of one turtle and prints it as a table with one row per step, followed by a
 * drawing of the walk. runTurtleOf settles the genome, seeds and configuration, mapOfRun lays out
 * the treasures from them, and replayRun drives the library's Runner with an observer that turns
 * each step into a TraceStep for a sink. With a record, checkReplay makes a silent replay first,
 * so writeTrace prints nothing until the recorded result has been met. The column widths come from
 * the configuration alone, which lets rows be written as they occur and still line up with the
 * heading.
 */
#include "commands/trace.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/genome_source.hpp"
#include "commands/listing.hpp"
#include "commands/run.hpp"
#include "config.hpp"
#include "instruction_sets/any_bit.hpp"
#include "options/configuration.hpp"
#include "outputs/best_reader.hpp"
#include "outputs/standard_output.hpp"
#include "runner.hpp"
#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "score.hpp"
#include "turtle.hpp"

namespace turtles::lab {

namespace {

// Counts the characters of the decimal text, so a minus sign takes a place too: 107 gives 3 and -8
// gives 2.
std::size_t digitsOf(std::int64_t value) {
  return std::to_string(value).size();
}

std::string positionText(std::int64_t x, std::int64_t y) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// Column widths of the trace table, from the largest values a row of this configuration holds.
struct TraceColumns {
  // Each width is in characters and is at least that of the column's heading, so the heading never
  // pushes a column out of line.
  std::size_t step;
  std::size_t pc;
  std::size_t word;
  std::size_t instruction;
  std::size_t position;
};

TraceColumns traceColumns(const Input& input) {
  const AnybitGeometry geometry = anybitGeometry(input.bits);
  // The program counter mask stands for the largest word number, for the pc column as well as for
  // operands: a mask of 63 needs 2 digits.
  const std::size_t operand = digitsOf(static_cast<std::int64_t>(geometry.pc_mask));
  // "Move right 8" is the longest move; "Branch N" the longest of the others.
  const std::size_t instruction = std::max<std::size_t>(12, 7 + operand);
  // An off-map position is at most 8 cells beyond an edge: −8 or size + 7.
  const std::size_t coordinate = std::max<std::size_t>(2, digitsOf(input.size + 7));
  // The lower bounds 4, 2 and 4 are the lengths of "step", "pc" and "word". The 4 added to two
  // coordinates is for the brackets, the comma and the blank: a size of 100 gives coordinates of 3
  // digits, from 107, and a width of 10, just enough for "(107, 107)".
  return {std::max<std::size_t>(4, digitsOf(std::max<std::int64_t>(input.lifetime, 1))),
          std::max<std::size_t>(2, operand),
          std::max<std::size_t>(4, hexWord(0, input.bits).size()), instruction, 2 * coordinate + 4};
}

// Uses the same widths, paddings and two-blank gaps as traceRow; a change to one has to be made in
// the other or the headings drift off their columns. The event column comes last and so needs no
// width.
std::string traceHeader(const Input& input) {
  const TraceColumns columns = traceColumns(input);
  return padLeft("step", columns.step) + "  " + padLeft("pc", columns.pc) + "  " +
         padLeft("word", columns.word) + "  " + padRight("instruction", columns.instruction) +
         "  " + padRight("position", columns.position) + "  event";
}

}  // namespace

// The treasure is named by its index, which starts at 0, while the count found starts at 1: the
// first find may read "found treasure 3 (1 of 5)".
std::string traceEventText(const TraceStep& step, const Input& input, std::size_t treasure_count) {
  switch (step.event) {
    case TraceEvent::None:
      return "";
    case TraceEvent::Moved:
      return "moved";
    case TraceEvent::FoundTreasure:
      return "found treasure " + std::to_string(step.treasure) + " (" + std::to_string(step.found) +
             " of " + std::to_string(treasure_count) + ")";
    case TraceEvent::LeftMap:
      return "left the map";
    case TraceEvent::Rewrote:
      return "rewrote word " + std::to_string(step.index) + " " +
             hexWord(step.old_word, input.bits) + " -> " + hexWord(step.new_word, input.bits);
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, which lets
  // a compiler point out an event added without a text.
  return "";
}

// The order matters: the random source is seeded before generateMap places the treasures from it,
// and a configuration that checkInput refuses never gets as far as a map.
Map mapOfRun(const Input& input, std::int64_t seed) {
  randomize(seed);
  checkInput(input);
  return generateMap(input);
}

namespace {

// A Jump to its own word changes nothing, so once one runs, every later step of the run repeats
// it.
bool jumpsToItself(std::uint32_t word, std::uint32_t pc, const AnybitGeometry& geometry) {
  // The operand is compared with the word's own number: a word at pc 5 that decodes to a Jump with
  // operand 5 qualifies, the same word at pc 6 does not.
  const AnybitWord decoded = decodeAnybit(word, geometry);
  return decoded.op == AnybitOp::Jump && decoded.operand == pc;
}

// The step observer of a replay: hands each step to the sink as a trace shows it, and lets the
// steps that repeat a Jump to itself go unstepped, since the trace shows them as one.
class TraceObserver {
 public:
  static constexpr bool kWatchesSteps = true;

  // The treasure list and the sink are kept by reference and must outlive the observer; only the
  // geometry is copied.
  TraceObserver(const std::vector<Location>& treasures, const AnybitGeometry& geometry,
                const StepSink& sink)
      : treasures_(treasures), geometry_(geometry), sink_(sink) {}

  Repeats onStep(const RunStep& step) {
    TraceStep row;
    row.step = step.step;
    row.pc = step.pc;
    row.word = step.word;
    row.x = step.x;
    row.y = step.y;
    row.found = step.found;
    // The tests run from the weakest claim to the strongest, and a later one overwrites the event
    // of an earlier one. A step that both moved and found a treasure therefore shows as
    // FoundTreasure.
    if (step.wrote) {
      row.event = TraceEvent::Rewrote;
      row.index = step.index;
      row.old_word = step.old_word;
      row.new_word = step.new_word;
    }
    if (step.left_map) row.event = TraceEvent::LeftMap;
    if (step.moved) row.event = TraceEvent::Moved;
    if (step.found_treasure) {
      row.event = TraceEvent::FoundTreasure;
      // The index is found by looking up the position after the step in the map's treasure list.
      // It agrees with a caller's numbering as long as both lists come from getTreasures on the
      // same map.
      row.treasure = static_cast<std::size_t>(
          std::find(treasures_.begin(), treasures_.end(), Location{step.x, step.y}) -
          treasures_.begin());
    }
    // The row goes out before the decision to skip, so a Jump to itself is shown once and only its
    // repeats are left out.
    sink_(row);
    return jumpsToItself(step.word, step.pc, geometry_) ? Repeats::Skip : Repeats::Step;
  }

 private:
  const std::vector<Location>& treasures_;
  AnybitGeometry geometry_;
  const StepSink& sink_;
};

}  // namespace

// The genome is taken as const and handed to a new turtle, so words rewritten during the run do
// not change the caller's copy, and the same genome can be replayed again.
Turtle replayRun(const Input& input, const Map& map, const std::vector<std::uint32_t>& genome,
                 const StepSink& sink) {
  Turtle turtle;
  turtle.setGenome(Genome(input.bits, genome));
  Runner runner(map, input, instructionSetOfRun(input));
  // Must stay alive until the run is over, since the observer only refers to it.
  const std::vector<Location> treasures = getTreasures(map);
  TraceObserver observer(treasures, anybitGeometry(input.bits), sink);
  runner.run(turtle, observer);
  Scorer scorer(map);
  // Scoring reads the finished turtle, so it has to come after the run.
  turtle.score = scorer.scoreOf(turtle);
  return turtle;
}

std::string traceRow(const TraceStep& step, const Input& input, std::size_t treasure_count) {
  const TraceColumns columns = traceColumns(input);
  const AnybitGeometry geometry = anybitGeometry(input.bits);
  std::string row = padLeft(std::to_string(step.step), columns.step) + "  " +
                    padLeft(std::to_string(step.pc), columns.pc) + "  " +
                    padLeft(hexWord(step.word, input.bits), columns.word) + "  " +
                    padRight(describeWord(step.word, geometry), columns.instruction) + "  ";
  const std::string event = traceEventText(step, input, treasure_count);
  // Without an event the position ends the row and is left unpadded, which keeps trailing blanks
  // out of the output.
  row += event.empty() ? positionText(step.x, step.y)
                       : padRight(positionText(step.x, step.y), columns.position) + "  " + event;
  return row;
}

// Builds the picture in layers on a grid of cell kinds: treasures first, then the path, then the
// start and end marks. Only then are the kinds turned into glyphs, so each layer can look at what
// the one before it left in a cell.
std::string drawWalk(const Map& map, const Input& input, const Turtle& turtle, bool colour) {
  // The values are indices into kLooks below; both lists must keep the same order.
  enum Cell : std::uint8_t { Empty, Walked, Treasure, Found, Start, End };
  const auto side = static_cast<std::size_t>(std::max<std::int64_t>(input.size, 0));
  // The grid is stored row by row: with a side of 10, the cell x 3, y 2 is element 23. A negative
  // size is taken as 0 and gives an empty grid.
  std::vector<std::uint8_t> cells(side * side, Empty);
  auto at = [&](std::int64_t x, std::int64_t y) -> std::uint8_t& {
    return cells[checkedIndex(y, side) * side + checkedIndex(x, side)];
  };
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) {
      if (map[y][x] == Tile::Treasure) cells[y * side + x] = Treasure;
    }
  }
  const std::size_t walk = std::min(turtle.path_x.size(), turtle.path_y.size());
  for (std::size_t k = 0; k < walk; ++k) {
    std::uint8_t& cell = at(static_cast<std::int64_t>(turtle.path_x[k]),
                            static_cast<std::int64_t>(turtle.path_y[k]));
    // A treasure turns into Found on the first visit and stays Found when the walk crosses it
    // again; other cells become Walked.
    cell = cell == Treasure || cell == Found ? Found : Walked;
  }
  // S and E hide what lies beneath them; a treasure found there is named under the map instead.
  std::string hidden;
  if (walk > 0) {
    std::uint8_t& end = at(static_cast<std::int64_t>(turtle.path_x[walk - 1]),
                           static_cast<std::int64_t>(turtle.path_y[walk - 1]));
    std::uint8_t& start = at(static_cast<std::int64_t>(turtle.path_x[0]),
                             static_cast<std::int64_t>(turtle.path_y[0]));
    // Both cells are read before the marks below overwrite them. When the walk ends where it
    // began, the two references name one cell, and the comparison of addresses keeps it from being
    // listed twice.
    if (start == Found) hidden = "S";
    if (end == Found && &end != &start) hidden += hidden.empty() ? "E" : " and E";
    end = End;
    // Written after the end mark, so that a walk ending on its first cell shows S there.
    start = Start;
  }
  struct Look {
    char glyph;
    const char* sgr;
  };
  // One entry per Cell value, in the order of the enum: the glyph and the parameters of its ANSI
  // colour sequence.
  static constexpr Look kLooks[] = {{'.', "2"},    {'*', "36"},   {'T', "1;33"},
                                    {'@', "1;32"}, {'S', "1;35"}, {'E', "1;31"}};
  std::string text;
  for (std::size_t y = 0; y < side; ++y) {
    // No Cell has this value, so the first cell of every row sets its colour anew after the reset
    // that closed the row before.
    std::uint8_t shown = 255;
    for (std::size_t x = 0; x < side; ++x) {
      const std::uint8_t cell = cells[y * side + x];
      // A sequence is written only where the kind changes: a row "..**" gets two, not four.
      if (colour && cell != shown) {
        text += "\x1b[";
        text += kLooks[cell].sgr;
        text += 'm';
        shown = cell;
      }
      text += kLooks[cell].glyph;
    }
    if (colour) text += "\x1b[0m";
    text += '\n';
  }
  text += "S start, E end, * walked, T treasure, @ treasure found, . empty";
  if (!hidden.empty()) {
    // The text is "S", "E" or "S and E", so a length of 1 means a single mark and the singular
    // wording.
    text += "; " + hidden +
            (hidden.size() == 1 ? " stands on a treasure found" : " stand on treasures found");
  }
  const std::int64_t last_x = turtle.x;
  const std::int64_t last_y = turtle.y;
  // The grid has no cell for a position off the map, so it is told in words. With a size of 10 the
  // coordinates 0 to 9 are on the map; -1 and 10 are not.
  if (last_x < 0 || last_y < 0 || last_x >= input.size || last_y >= input.size) {
    text += "; left the map to " + positionText(last_x, last_y);
  }
  text += '\n';
  return text;
}

namespace {

// The configuration values of a record and of a --config, side by side.
std::vector<std::tuple<std::string, std::string, std::string>> configurationValues(const Input& a,
                                                                                   const Input& b) {
  std::vector<std::tuple<std::string, std::string, std::string>> values;
  for (const ConfigurationKey& key : configurationKeys()) {
    // Both sides are rendered to text by the same function, so they can be compared and quoted in
    // a message without regard to the type of each value.
    values.emplace_back(key.name, configurationValueText(a, key), configurationValueText(b, key));
  }
  return values;
}

// The configuration to replay a record with: the record's own, which a --config must agree with;
// for a record without one, the --config (default input.json), whose bits must be the record's.
Input configurationOf(const BestRecord& record, const RunTurtleOptions& options) {
  const std::string& best = recordFile(options.source);
  // Without --config a record that has its own configuration needs no file at all, so a missing
  // input.json does not matter here.
  if (record.input && options.config.empty()) return *record.input;
  const std::string config = options.config.empty() ? kDefaultConfig : options.config;
  Input input = loadConfiguration(config, options.strict);
  if (record.input) {
    for (const auto& [name, recorded, given] : configurationValues(*record.input, input)) {
      // The first key whose texts differ ends the command; any later differences are not listed.
      if (recorded == given) continue;
      raise(FailureKind::ValueError, best + " records a run of " + name + " " + recorded + " but " +
                                         config + " has " + name + " " + given +
                                         ": leave out --config to use the recorded one");
    }
  } else if (record.bits != input.bits) {
    // Such a record offers only its bits for comparison at this point. A configuration that
    // differs in other ways is left for checkReplay to notice by the result.
    raise(FailureKind::ValueError, best + " holds a genome of bits " + std::to_string(record.bits) +
                                       " but " + config + " has bits " +
                                       std::to_string(input.bits) +
                                       ": give the run's configuration with --config");
  }
  return input;
}

}  // namespace

RunTurtle runTurtleOf(const RunTurtleOptions& options) {
  RunTurtle turtle;
  turtle.record = readSourceRecord(options.source);
  if (turtle.record) {
    turtle.input = configurationOf(*turtle.record, options);
    turtle.genome = turtle.record->genome;
    turtle.seed = turtle.record->seed;
    // A record keeps the seed of the map apart from the seed of the run, and the two may differ;
    // with --genome they are the same.
    turtle.map_seed = turtle.record->map_seed;
  } else {
    turtle.input =
        loadConfiguration(options.config.empty() ? kDefaultConfig : options.config, options.strict);
    // The command line already ties the two options together, but options can also be filled in by
    // code, so the rule is checked here as well.
    if (options.seed.empty()) raise(FailureKind::ValueError, "--genome needs the run's --seed");
    turtle.seed = parseSeed(options.seed);
    turtle.map_seed = turtle.seed;
    // Comes before the genome is parsed, because parsing depends on the number of bits.
    checkInput(turtle.input);
    turtle.genome = parseGenome(options.source.genome, turtle.input.bits);
  }
  return turtle;
}

void checkReplay(const RunTurtle& turtle, const Map& map, const RunTurtleOptions& options) {
  if (!turtle.record) return;
  const BestRecord& record = *turtle.record;
  // The empty sink discards the rows; only the final turtle matters for the comparison.
  const Turtle replayed = replayRun(turtle.input, map, turtle.genome, [](const TraceStep&) {});
  std::vector<Location> path;
  for (std::size_t k = 0; k < replayed.path_x.size(); ++k) {
    path.push_back({static_cast<std::int64_t>(replayed.path_x[k]),
                    static_cast<std::int64_t>(replayed.path_y[k])});
  }
  // A line of descent records no paths.
  const bool same_path = !record.has_path || path == record.path;
  // The comparison is exact, with no tolerance for the score. The message mentions the path only
  // when the paths differ, since steps and score may match on a different walk.
  if (replayed.steps != record.steps || replayed.score != record.score || !same_path) {
    raise(FailureKind::ValueError,
          "the replay gives steps " + std::to_string(replayed.steps) + " and score " +
              std::to_string(replayed.score) + " but " + recordFile(options.source) +
              " records steps " + std::to_string(record.steps) + " and score " +
              std::to_string(record.score) + (same_path ? "" : " on another path") + ": is " +
              (options.config.empty() ? kDefaultConfig : options.config) +
              " the configuration of that run?");
  }
}

void writeTrace(std::ostream& out, const TraceOptions& options) {
  const RunTurtle run_turtle = runTurtleOf(options);
  const Input& input = run_turtle.input;
  const std::vector<std::uint32_t>& genome = run_turtle.genome;
  const std::optional<BestRecord>& record = run_turtle.record;
  const std::int64_t seed = run_turtle.seed;
  const Map map = mapOfRun(input, run_turtle.map_seed);
  const std::vector<Location> treasures = getTreasures(map);
  // The record is checked before a row is written, so that a trace that fails writes nothing:
  // by the same run, its rows left unwritten.
  checkReplay(run_turtle, map, options);

  out << "seed " << seed;
  if (record) out << ", generation " << record->generation;
  out << "; map " << input.size << " x " << input.size << " with " << treasures.size()
      << " treasures, lifetime " << input.lifetime << ", bits " << input.bits << " ("
      << genome.size() << " words)\n";
  out << traceHeader(input) << '\n';
  // Runs start in the middle, by integer division: a size of 10 or 11 gives 5.
  const Location start{input.size / 2, input.size / 2};
  out << padLeft("", traceColumns(input).step) << "  start at " << positionText(start.x, start.y);
  // A treasure under the starting cell is found before any step, so no row of the table could
  // report it; it counts as the first one.
  const auto start_treasure = std::find(treasures.begin(), treasures.end(), start);
  if (start_treasure != treasures.end()) {
    out << ", found treasure " << start_treasure - treasures.begin() << " (1 of "
        << treasures.size() << ")";
  }
  out << '\n';
  // Keeps a copy of the latest row, which is still needed once the replay is over.
  std::optional<TraceStep> last;
  const Turtle turtle = replayRun(input, map, genome, [&](const TraceStep& step) {
    last = step;
    out << traceRow(step, input, treasures.size()) << '\n';
  });
  // The steps after the last row were counted but not shown: they repeat its Jump to itself.
  if (last && turtle.steps > last->step + 1) {
    out << padLeft("", traceColumns(input).step) << "  steps " << last->step + 1 << " to "
        << turtle.steps - 1
        << " repeat it: " << describeWord(last->word, anybitGeometry(input.bits))
        << " jumps to itself\n";
  }
  out << "steps " << turtle.steps << '\n' << "score " << turtle.score << '\n';
  if (options.draw_map) out << '\n' << drawWalk(map, input, turtle, options.colour);
}

void addRunTurtleOptions(CLI::App& command, RunTurtleOptions& options,
                         const std::string& best_help) {
  const GenomeSourceOptions source = addGenomeSourceOptions(command, options.source, best_help);
  // Ties --seed to --genome and bars it beside --best or --lineage, whose records bring their own
  // seeds.
  command.add_option("--seed", options.seed, "The seed of the run, as turtles takes it")
      ->type_name("N")
      ->check(seedValidator())
      ->needs(source.genome)
      ->excludes(source.best)
      ->excludes(source.lineage);
  // The need runs both ways. This half comes second because --seed has to be registered before it
  // can be looked up.
  source.genome->needs(command.get_option("--seed"));
  command
      .add_option("--config", options.config,
                  "The configuration of the run (default: the record's own, else input.json)")
      ->type_name("FILE");
  addStrictOption(command, options.strict);
}

void addTraceCommand(CLI::App& app) {
  // The options are parsed and the callback runs after this function has returned, so the values
  // live on the heap and the callback's copies of the pointers keep them alive.
  auto options = std::make_shared<TraceOptions>();
  auto colour = std::make_shared<std::string>("auto");
  CLI::App* command = app.add_subcommand(
      "trace", "Replay one turtle's run step by step on the map of its seed and draw its walk.");
  addRunTurtleOptions(*command, *options,
                      "A file that `run --best` wrote; its record gives the seed and the genome");
  command->add_option("--color", *colour, "Colour the map: auto (on a terminal), always or never")
      ->type_name("WHEN")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->capture_default_str();
  auto no_map = std::make_shared<bool>(false);
  command->add_flag("--no-map", *no_map, "Do not draw the walk on the map");
  command->callback([options, colour, no_map] {
    options->draw_map = !*no_map;
    // Settled when the command runs: "auto" means colour only if standard output is a terminal, so
    // a trace sent to a file or a pipe stays plain.
    options->colour = *colour == "always" || (*colour == "auto" && isatty(STDOUT_FILENO) == 1);
    writeTrace(std::cout, *options);
    flushStandardOutput("trace");
  });
}

}  // namespace turtles::lab
