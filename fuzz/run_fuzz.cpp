// A small configuration and seed made from the input, run for a few generations through the
// driver, the report written into memory and the pauses fed from memory. Beside it a shadow run
// of the same seed goes through the plain versions of running, scoring, selection and refill
// (tests/reference), from the same random state: after every step both runs must hold the same
// turtles in the same order, with the same walks, scores and random state, and every report
// must read back as a plain reading of its rules writes it (but for the CPU-time figure). Runs
// of odd seeds run their generations on three threads, where the companion's threads are built
// in. The failures that a run raises on purpose (a refused configuration, no survivor, the
// end of input at a pause, a full output) are expected outcomes, each predicted before it
// happens; anything else aborts, so libFuzzer keeps the input.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdio.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config.hpp"
#include "display.hpp"
#include "driver.hpp"
#include "reference/plain.hpp"
#include "runtime/failure.hpp"
#include "runtime/line_reader.hpp"
#include "runtime/output.hpp"
#include "runtime/random.hpp"
#if TURTLES_FUZZ_THREADS
#include "threads/run_threads.hpp"
#endif

namespace turtles {
namespace {

[[noreturn]] void broken(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "run_fuzz: %.*s%s%.*s\n", static_cast<int>(what.size()), what.data(),
               detail.empty() ? "" : ": ", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A C stream over memory: what is written to it is appended to `text` (up to `limit` bytes,
// after which every write fails with ENOSPC), and reads take bytes from `text` in order.
class MemoryFile {
 public:
  explicit MemoryFile(std::string text, std::size_t limit = SIZE_MAX)
      : text_(std::move(text)), limit_(limit) {
    const cookie_io_functions_t functions{&MemoryFile::read, &MemoryFile::write, nullptr, nullptr};
    stream_ = ::fopencookie(this, "r+", functions);
    if (stream_ == nullptr) broken("fopencookie failed");
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { std::fclose(stream_); }

  std::FILE* stream() const { return stream_; }
  const std::string& text() const { return text_; }
  bool refused() const { return refused_; }

 private:
  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto& file = *static_cast<MemoryFile*>(cookie);
    const std::size_t count = std::min(size, file.text_.size() - file.read_);
    // A stream's bytes, not a C string: nothing to terminate.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(buffer, file.text_.data() + file.read_, count);
    file.read_ += count;
    return static_cast<ssize_t>(count);
  }

  static ssize_t write(void* cookie, const char* buffer, std::size_t size) {
    auto& file = *static_cast<MemoryFile*>(cookie);
    if (size > file.limit_ - std::min(file.limit_, file.text_.size())) {
      file.refused_ = true;
      errno = ENOSPC;
      return 0;
    }
    file.text_.append(buffer, size);
    return static_cast<ssize_t>(size);
  }

  std::string text_;
  std::size_t limit_;
  std::size_t read_ = 0;
  bool refused_ = false;  // whether a write met the limit
  std::FILE* stream_ = nullptr;
};

// One run's report: its writer into memory and its reader of the lines typed at the pauses.
struct Terminal {
  Terminal(std::string typed, std::size_t limit) : screen("", limit), keyboard(std::move(typed)) {}
  MemoryFile screen;
  MemoryFile keyboard;
  Output out{screen.stream()};
  LineReader in{keyboard.stream()};
  std::vector<std::size_t> report_starts;  // where in the screen's text each report begins
};

ReportFunction reportOn(Terminal& terminal) {
  return [&terminal](std::int64_t generation, std::int64_t seed, const Input& input, const Map& map,
                     Population& turtles, double seconds) {
    std::fflush(terminal.screen.stream());
    terminal.report_starts.push_back(terminal.screen.text().size());
    displayGenerationOn(generation, seed, input, map, turtles, seconds, terminal.out, terminal.in);
  };
}

// What the input asks for.
struct Plan {
  Input input;
  std::int64_t seed = 0;
  std::vector<std::int64_t> generations;   // the numbers of the generations run, in order
  std::string typed;                       // the lines of standard input
  std::size_t lines = 0;                   // how many pauses they satisfy
  bool whole_generations = false;          // without checks at the points of a generation
  std::size_t output_limit = SIZE_MAX;     // bytes the report's output takes before it fails
  std::vector<std::uint8_t> genome_bytes;  // words for the first genomes, two bytes each
};

Plan planOf(FuzzedDataProvider& data) {
  Plan plan;
  Input& input = plan.input;
  // Sizes 0 and population 0, bits 3 and one treasure too many are refused at start-up.
  input.size = data.ConsumeIntegralInRange<std::int64_t>(0, 12);
  input.treasure_count = data.ConsumeIntegralInRange<std::int64_t>(-1, input.size * input.size + 1);
  input.lifetime = data.ConsumeIntegralInRange<std::int64_t>(-2, 200);
  input.population = data.ConsumeIntegralInRange<std::int64_t>(0, 40);
  input.bits = data.ConsumeIntegralInRange<std::int64_t>(3, 10);
  switch (data.ConsumeIntegralInRange<int>(0, 31)) {
    case 0:
      input.instruction_set = "Anybit";
      break;
    case 1:
      input.instruction_set = data.ConsumeRandomLengthString(8);
      break;
    default:
      input.instruction_set = "anybit";
  }
  // Now and then a lifetime past the runner's first scratch space, for a few turtles.
  if (data.ConsumeIntegralInRange<int>(0, 63) == 0) {
    input.lifetime = data.ConsumeIntegralInRange<std::int64_t>(65530, 65600);
    input.population = std::min<std::int64_t>(input.population, 2);
  }
  plan.seed = data.ConsumeIntegral<std::int64_t>();
  plan.whole_generations = data.ConsumeBool();
  // The run starts at generation 0, as the program does; later numbers either follow on or jump
  // to the next reported one, so that several reports come within a few generations.
  const int count = data.ConsumeIntegralInRange<int>(1, 3);
  std::int64_t g = 0;
  for (int k = 0; k < count; ++k) {
    plan.generations.push_back(g);
    g = data.ConsumeBool() ? g + 1 : (g / 500 + 1) * 500;
  }
  plan.lines = data.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t k = 0; k < plan.lines; ++k) {
    const bool empty = data.ConsumeBool();
    if (!empty) plan.typed += "typed";
    // A last line without its line feed still counts, if it holds anything.
    if (k + 1 < plan.lines || empty || data.ConsumeBool()) plan.typed += '\n';
  }
  if (data.ConsumeIntegralInRange<int>(0, 15) == 0) {
    plan.output_limit = data.ConsumeIntegralInRange<std::size_t>(0, 4096);
  }
  plan.genome_bytes = data.ConsumeRemainingBytes<std::uint8_t>();
  return plan;
}

// The refusal that start-up must give, if any, in the order of the checks.
std::optional<std::string> startRefusal(const Input& input) {
  if (input.bits < 4 || input.bits > 32) {
    return "bits in input json must be between 4 and 32 (inclusive).";
  }
  if (input.population < 1) return "population in input json must be at least 1.";
  if (input.size < 1) return "size in input json must be at least 1.";
  if (input.treasure_count > input.size * input.size) {
    return "treasure_count in input json must be at most size * size.";
  }
  if (input.instruction_set != "anybit") return "Unknown instruction set.";
  return std::nullopt;
}

void setGenomeWord(Turtle& turtle, std::size_t index, std::uint32_t word) {
  turtle.instructions.visit([&](auto words) {
    using Word = typename decltype(words)::value_type;
    words[index] = static_cast<Word>(word);
  });
}

// Replaces the first genomes' words, in both runs alike, with words made from the bytes, so that
// the fuzzer can steer the programs that run (random genomes rarely loop or walk far).
void steerGenomes(const std::vector<std::uint8_t>& bytes, const Input& input, Population& real,
                  Population& plain) {
  const std::size_t length = std::size_t{1} << (input.bits - 3);
  const std::uint32_t mask = (std::uint32_t{1} << input.bits) - 1;
  std::size_t next = 0;
  for (std::size_t k = 0; k < real.size(); ++k) {
    for (std::size_t i = 0; i < length; ++i, next += 2) {
      if (next + 1 >= bytes.size()) return;
      const std::uint32_t word = (std::uint32_t{bytes[next]} << 8 | bytes[next + 1]) & mask;
      setGenomeWord(*real[k], i, word);
      setGenomeWord(*plain[k], i, word);
    }
  }
}

std::vector<std::uint32_t> genomeOf(const Turtle& turtle) {
  std::vector<std::uint32_t> words;
  for (std::size_t k = 0; k < turtle.instructions.size(); ++k) {
    words.push_back(static_cast<std::uint32_t>(turtle.instructions[k]));
  }
  return words;
}

// What a run left in a turtle.
struct Walk {
  std::int64_t x;
  std::int64_t y;
  std::int64_t score;
  std::vector<PathCoordinate> path_x;
  std::vector<PathCoordinate> path_y;
  std::int64_t steps;
  std::vector<std::uint8_t> found_treasures;
  bool operator==(const Walk&) const = default;
};

Walk walkOf(const Turtle& turtle) {
  return {turtle.x,      turtle.y,     turtle.score,          turtle.path_x,
          turtle.path_y, turtle.steps, turtle.found_treasures};
}

// Every genome has 2^(bits − 3) words below 2^bits.
void checkGenomes(const Population& turtles, const Input& input, std::string_view when) {
  const std::size_t length = std::size_t{1} << (input.bits - 3);
  const std::uint64_t words = std::uint64_t{1} << input.bits;
  for (const TurtleRef& turtle : turtles) {
    if (turtle->instructions.size() != length) broken("a genome of the wrong length", when);
    for (const std::uint32_t word : genomeOf(*turtle)) {
      if (word >= words) broken("a genome word beyond its bits", when);
    }
  }
}

// Position by position the same genomes, and, where `walks` is set, the same walks.
void checkSamePopulations(const Population& real, const Population& plain, bool walks,
                          std::string_view when) {
  if (real.size() != plain.size()) broken("populations of different sizes", when);
  for (std::size_t k = 0; k < real.size(); ++k) {
    if (genomeOf(*real[k]) != genomeOf(*plain[k])) {
      broken("genomes differ at position " + std::to_string(k), when);
    }
    if (walks && !(walkOf(*real[k]) == walkOf(*plain[k]))) {
      broken("walks differ at position " + std::to_string(k), when);
    }
  }
  for (std::size_t a = 0; a < real.size(); ++a) {
    for (std::size_t b = a + 1; b < real.size(); ++b) {
      if (real[a] == real[b]) broken("one turtle twice in the population", when);
    }
  }
}

// The map holds max(treasure_count, 0) treasures, all on the playing area.
void checkMap(const Map& map, const Input& input) {
  const auto side = static_cast<std::size_t>(input.size + 1);
  if (map.size() != side) broken("a map with the wrong number of rows");
  std::int64_t treasures = 0;
  for (std::size_t y = 0; y < side; ++y) {
    if (map[y].size() != side) broken("a map row of the wrong length");
    for (std::size_t x = 0; x < side; ++x) {
      if (map[y][x] != Tile::Treasure) continue;
      if (x + 1 == side || y + 1 == side) broken("a treasure outside the playing area");
      ++treasures;
    }
  }
  if (treasures != std::max<std::int64_t>(input.treasure_count, 0)) {
    broken("a map with the wrong number of treasures");
  }
}

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

constexpr std::string_view kReportStart = "\x1b[40m\x1b[37m\x1b[2J\x1b[1;1f";
constexpr std::string_view kPrompt = "\n\nPress enter to continue.\n";
constexpr std::string_view kReportEnd = "\x1b[49m\x1b[2J\x1b[2;2f\n";
constexpr std::string_view kSecondsLabel = "Computation time since last stop: ";

// A double as the report prints it: "%.16g", then ".0" when that holds neither a point nor a
// letter; nan and the infinities by name.
std::string plainNumberText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.16g", value);
  const std::string_view digits = text;
  const bool has_letter = std::any_of(
      digits.begin(), digits.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
  return std::string(digits) + (digits.find('.') == digits.npos && !has_letter ? ".0" : "");
}

std::string joined(const std::vector<std::int64_t>& values) {
  std::string text;
  for (const std::int64_t value : values) {
    text += (text.empty() ? "" : ", ") + std::to_string(value);
  }
  return text;
}

// The population best first, and the positions in that order of the first turtle of each
// score, at most ten.
struct Ranking {
  Population sorted;
  std::vector<std::int64_t> notable;
};

Ranking plainRanking(const Population& entry) {
  Ranking ranking{entry, {}};
  Population& sorted = ranking.sorted;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TurtleRef& a, const TurtleRef& b) { return a->score > b->score; });
  for (std::size_t k = 0; k < sorted.size() && ranking.notable.size() < 10; ++k) {
    if (ranking.notable.empty() ||
        sorted[k]->score != sorted[static_cast<std::size_t>(ranking.notable.back())]->score) {
      ranking.notable.push_back(static_cast<std::int64_t>(k));
    }
  }
  return ranking;
}

// The report's lines from the mean score to the notable turtles, for the population in the order
// the report received it.
std::string plainStatisticsLines(const Population& entry, const Ranking& ranking,
                                 const Input& input) {
  const auto n = static_cast<double>(entry.size());
  std::int64_t score_sum = 0;
  std::int64_t steps_sum = 0;
  for (const TurtleRef& turtle : entry) {
    score_sum += turtle->score;
    steps_sum += turtle->steps;
  }
  const double mean = static_cast<double>(score_sum) / n;
  double squares = 0.0;
  for (const TurtleRef& turtle : entry) {
    const double d = static_cast<double>(turtle->score) - mean;
    squares += d * d;
  }
  const Population& sorted = ranking.sorted;
  std::vector<std::int64_t> percentiles;
  const std::size_t step = static_cast<std::size_t>(input.population / 10);
  for (std::size_t k = 1; k <= 9; ++k) percentiles.push_back(sorted[step * k]->score);
  return "Mean score: " + plainNumberText(mean) + " (in " +
         plainNumberText(static_cast<double>(steps_sum) / n) + " steps)\n" +
         "Standard deviation: " + plainNumberText(std::sqrt(squares / n)) + "\n" +
         "Top score: " + std::to_string(sorted.front()->score) + " (in " +
         std::to_string(sorted.front()->steps) + " steps)\n" +
         "Score of every 10%th percentil: " + joined(percentiles) + "\n" +
         "Notable turtles: " + joined(ranking.notable) + "\n";
}

std::string sgr(int code) {
  return "\x1b[" + std::to_string(code) + "m";
}

// The cursor at 0-based column x, row y.
std::string hvp(std::int64_t x, std::int64_t y) {
  return "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "f";
}

// Visit counts of a group of walks, with their largest.
struct Counts {
  std::vector<std::int64_t> cells;
  std::int64_t most = 0;
};

Counts plainCounts(const std::vector<const Turtle*>& group, std::int64_t size) {
  Counts counts{std::vector<std::int64_t>(static_cast<std::size_t>(size * size), 0), 0};
  for (const Turtle* turtle : group) {
    for (std::size_t k = 0; k < turtle->path_x.size(); ++k) {
      std::int64_t& count =
          counts.cells[static_cast<std::size_t>(turtle->path_y[k] * size + turtle->path_x[k])];
      counts.most = std::max(counts.most, ++count);
    }
  }
  return counts;
}

constexpr std::array<double, 5> kThresholds{0.05, 0.1, 0.205, 0.335, 0.505};
constexpr std::array<int, 7> kBandBackgrounds{49, 44, 46, 42, 43, 41, 45};

std::string bandBackground(std::int64_t count, std::int64_t most) {
  std::size_t band = 0;
  if (count != 0) {
    const double share = static_cast<double>(count) / static_cast<double>(most);
    band = 1;
    while (band <= kThresholds.size() && !(share < kThresholds[band - 1])) ++band;
  }
  return sgr(kBandBackgrounds[band]);
}

// The report from the hotmaps' title to the prompt.
std::string plainHotmaps(const Ranking& ranking, const Input& input, const Map& map) {
  const std::int64_t size = input.size;
  std::vector<const Turtle*> all;
  for (const TurtleRef& turtle : ranking.sorted) all.push_back(turtle.get());
  std::vector<const Turtle*> notable;
  for (const std::int64_t k : ranking.notable) notable.push_back(all[static_cast<std::size_t>(k)]);
  const std::array<Counts, 3> maps{plainCounts(all, size), plainCounts(notable, size),
                                   plainCounts({all.front()}, size)};
  std::string text = "Hotmap of All/Notable/Best Turtles\n";
  for (std::int64_t y = 0; y < size; ++y) {
    for (std::int64_t x = 0; x < size; ++x) {
      const bool treasure =
          map[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == Tile::Treasure;
      for (std::size_t m = 0; m < maps.size(); ++m) {
        text += bandBackground(maps[m].cells[static_cast<std::size_t>(y * size + x)], maps[m].most);
        text += hvp(static_cast<std::int64_t>(m) * (size + 2) + x, y + 10);
        text += treasure ? "T" : " ";
      }
    }
    text += sgr(40) + "\n";
  }
  text += "\n";
  for (std::size_t m = 0; m < maps.size(); ++m) {
    const double most = static_cast<double>(maps[m].most);
    for (std::size_t band = 0; band < kBandBackgrounds.size(); ++band) {
      text += hvp(static_cast<std::int64_t>(m) * (size + 2),
                  size + 11 + static_cast<std::int64_t>(band));
      text += sgr(kBandBackgrounds[band]) + " " + sgr(40) + " ";
      const double label = band == 0                    ? 0.0
                           : band <= kThresholds.size() ? most * kThresholds[band - 1]
                                                        : most;
      text += std::to_string(static_cast<std::int64_t>(label));
    }
  }
  return text;
}

// A report that reads back as the plain reading of the rules writes it: the screen cleared, the
// generation, a CPU-time figure that is the text of a non-negative double, the seed, the
// statistics of the population `entry` in the order the report received it, the hotmaps and
// legends, the prompt and, when the pause got its line, the screen restored.
void checkReport(std::string_view report, std::int64_t generation, std::int64_t seed,
                 const Input& input, const Map& map, const Population& entry, bool paused) {
  std::string_view rest = report;
  if (!take(rest, kReportStart)) broken("a report that does not clear the screen first");
  if (!take(rest, "Generation number: " + std::to_string(generation) + "\n") ||
      !take(rest, kSecondsLabel)) {
    broken("a report that does not begin with its generation and figure");
  }
  const std::size_t figure_end = rest.find(" s\n");
  if (figure_end == std::string_view::npos) broken("a figure without its unit");
  const std::string figure(rest.substr(0, figure_end));
  char* end = nullptr;
  const double seconds = std::strtod(figure.c_str(), &end);
  if (end != figure.c_str() + figure.size() || !(seconds >= 0.0) ||
      plainNumberText(seconds) != figure) {
    broken("a CPU-time figure that is not the text of a non-negative double", figure);
  }
  rest.remove_prefix(figure_end + 3);
  if (!take(rest, "Seed: " + std::to_string(seed) + "\n") ||
      !take(rest, "Population: " + std::to_string(input.population) + " turtles\n")) {
    broken("a report without its seed and population lines");
  }
  const Ranking ranking = plainRanking(entry);
  if (!take(rest, plainStatisticsLines(entry, ranking, input))) {
    broken("a report whose statistics differ from the plain reading's");
  }
  if (!take(rest, plainHotmaps(ranking, input, map))) {
    broken("a report whose hotmaps or legends differ from the plain reading's");
  }
  if (!take(rest, kPrompt)) broken("a report without its prompt");
  if (rest != (paused ? kReportEnd : "")) {
    broken(paused ? "a report that does not restore the screen after its pause"
                  : "a report that goes on after a pause without input");
  }
}

// The failure the real run raised, against the one it had to raise.
void checkFailure(const Failure& failure, FailureKind kind, std::string_view message,
                  std::string_view when) {
  if (failure.kind() != kind || failure.message() != message) {
    broken(std::string(when) + " raised " + std::string(failureKindName(failure.kind())) + " " +
           failure.message() + " instead of " + std::string(failureKindName(kind)) + " " +
           std::string(message));
  }
}

void checkOutputFailure(const Failure& failure, const MemoryFile& screen) {
  if (!screen.refused()) broken("an IOError on an output that took every byte", failure.message());
  if (failure.kind() != FailureKind::IOError ||
      (failure.message() != "cannot write string to file" &&
       failure.message() != errnoMessage(ENOSPC))) {
    broken("a full output raised something other than its IOError", failure.message());
  }
}

// The survivors at the front of a refilled population: the turtles that were there before it.
std::size_t survivorCount(const Population& refilled, const Population& scored) {
  std::size_t count = 0;
  while (count < refilled.size() &&
         std::find(scored.begin(), scored.end(), refilled[count]) != scored.end()) {
    ++count;
  }
  return count;
}

// Checks made at the points of a real generation, set anew for every generation.
struct PointChecks : GenerationObserver {
  std::function<void(RunState&)> at_scored;
  std::function<void(const RunState&)> at_selected;
  void scored(RunState& run, std::int64_t) override {
    if (at_scored) at_scored(run);
  }
  void selected(const RunState& run, std::int64_t) override {
    if (at_selected) at_selected(run);
  }
};

// Runs the plan's generations on both runs. Returns at the first expected failure.
void runGenerations(const Plan& plan, RunState& real, Terminal& real_terminal, RunState& plain,
                    Terminal& plain_terminal) {
  // Before the report: what the run did; after it: what the report did.
  PointChecks before_report;
  ReportObserver report(reportOn(real_terminal));
  PointChecks after_report;
  real.addObserver(&before_report);
  real.addObserver(&report);
  real.addObserver(&after_report);
  const bool bounded = plan.output_limit != SIZE_MAX;
  std::size_t reports = 0;
  for (const std::int64_t g : plan.generations) {
    const bool reported = isReportGeneration(g);
    const Rand before = state;
    const std::vector<std::vector<std::uint32_t>> genomes = [&] {
      std::vector<std::vector<std::uint32_t>> all;
      for (const TurtleRef& turtle : real.turtles()) all.push_back(genomeOf(*turtle));
      return all;
    }();

    // The shadow first, to know what the real run must do.
    reference::plainRunAndScore(plain);
    Population plain_scored;
    for (const TurtleRef& turtle : plain.turtles()) plain_scored.push_back(turtle);
    const bool paused = !reported || reports < plan.lines;
    if (reported) {
      try {
        reportOn(plain_terminal)(g, plain.seed(), plain.input(), plain.map(), plain.turtles(), 0.0);
      } catch (const Failure& failure) {
        checkFailure(failure, FailureKind::EOFError, "EOF reached", "the plain report");
      }
    }
    bool survivors = true;
    if (paused) {
      try {
        reference::plainSelectAndRefill(plain);
      } catch (const Failure& failure) {
        // The plain refill draws a parent with a bound of −1 when nobody survived.
        if (!plain.turtles().empty()) broken("the plain refill failed", failure.message());
        survivors = false;
      }
    }
    const Rand after = state;
    state = before;

    bool raised = false;
    before_report.at_scored = nullptr;
    after_report.at_scored = nullptr;
    after_report.at_selected = nullptr;
    Population best_first;
    if (!plan.whole_generations) {
      before_report.at_scored = [&](RunState& run) {
        for (std::size_t k = 0; k < run.turtles().size(); ++k) {
          if (genomeOf(*run.turtles()[k]) != genomes[k]) broken("a run changed its genome");
        }
        checkSamePopulations(run.turtles(), plain_scored, true, "after running");
        best_first = run.turtles();
        std::stable_sort(
            best_first.begin(), best_first.end(),
            [](const TurtleRef& x, const TurtleRef& y) { return x->score > y->score; });
      };
      after_report.at_scored = [&](RunState& run) {
        if (reported && run.turtles() != best_first) {
          broken("the report left the population out of order");
        }
      };
      after_report.at_selected = [&](const RunState& run) {
        if (run.turtles().size() != survivorCount(plain.turtles(), plain_scored)) {
          broken("a different number of survivors");
        }
      };
    }
    try {
      generation(real, g);
    } catch (const Failure& failure) {
      raised = true;
      if (bounded && failure.kind() == FailureKind::IOError) {
        checkOutputFailure(failure, real_terminal.screen);
        return;
      }
      if (!paused) {
        checkFailure(failure, FailureKind::EOFError, "EOF reached", "the pause");
      } else if (!survivors) {
        checkFailure(failure, FailureKind::Defect,
                     "no turtle survived selection in generation " + std::to_string(g) + ".",
                     "a selection without survivors");
      } else {
        broken("an unexpected failure", failure.message());
      }
    }
    if (reported && !bounded) {
      std::fflush(real_terminal.screen.stream());
      if (real_terminal.report_starts.size() != reports + 1) broken("a report went missing");
      checkReport(
          std::string_view(real_terminal.screen.text()).substr(real_terminal.report_starts.back()),
          g, real.seed(), real.input(), real.map(), plain_scored, paused);
    }
    if (reported) ++reports;
    if (!paused || !survivors) {
      if (!raised) broken("a generation went on past the end of its input or without survivors");
      return;
    }
    if (!(state == after)) broken("the random state differs from the plain run's");
    checkSamePopulations(real.turtles(), plain.turtles(), false, "after the refill");
    checkGenomes(real.turtles(), real.input(), "after the refill");
    // Survivors keep the walks they were scored by.
    for (std::size_t k = 0; k < survivorCount(plain.turtles(), plain_scored); ++k) {
      if (!(walkOf(*real.turtles()[k]) == walkOf(*plain.turtles()[k]))) {
        broken("a survivor's walk differs");
      }
    }
  }
}

void fuzzOne(FuzzedDataProvider& data) {
  const Plan plan = planOf(data);
  const std::optional<std::string> refusal = startRefusal(plan.input);
  Terminal real_terminal(plan.typed, plan.output_limit);
  Terminal plain_terminal(plan.typed, SIZE_MAX);
  std::optional<RunState> real;
  try {
    real.emplace(startRun(plan.seed, plan.input));
  } catch (const Failure& failure) {
    if (!refusal) broken("start-up refused a runnable configuration", failure.message());
    checkFailure(failure, FailureKind::Defect, *refusal, "start-up");
    return;
  }
  if (refusal) broken("start-up ran a configuration it must refuse", *refusal);
  const Rand started = state;
  RunState plain = startRun(plan.seed, plan.input);
  if (!(state == started)) broken("start-up drew differently from the same seed");
  checkMap(real->map(), real->input());
  checkGenomes(real->turtles(), real->input(), "at start-up");
  if (real->turtles().size() != static_cast<std::size_t>(plan.input.population)) {
    broken("a first population of the wrong size");
  }
  checkSamePopulations(real->turtles(), plain.turtles(), false, "at start-up");
  steerGenomes(plan.genome_bytes, plan.input, real->turtles(), plain.turtles());
#if TURTLES_FUZZ_THREADS
  // An odd seed runs the real run's generations on three threads, every evaluation and refill
  // shared out however small, against the shadow's plain loop on one.
  std::optional<lab::RunThreads> threads;
  if (plan.seed % 2 != 0) threads.emplace(3, 0).attach(*real);
#endif
  runGenerations(plan, *real, real_terminal, plain, plain_terminal);
}

}  // namespace
}  // namespace turtles

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  try {
    turtles::fuzzOne(provider);
  } catch (const turtles::Failure& failure) {
    turtles::broken("an unexpected failure", failure.message());
  } catch (...) {
    turtles::broken("threw something that is not a Failure");
  }
  return 0;
}
