#include "display.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "runtime/failure.hpp"
#include "turtle.hpp"

namespace turtles {

namespace {

// A coloured band of the scale: counts whose share of the maximum is below `threshold`.
struct Band {
  double threshold;
  int background;
};

// The thresholds are deliberately 0.205, 0.335 and 0.505, not the round numbers: the legend's
// labels and the colours of shares that land exactly on a round number depend on it.
constexpr std::array<Band, 5> kBands{{
    {0.05, kBackgroundBlue},
    {0.1, kBackgroundCyan},
    {0.205, kBackgroundGreen},
    {0.335, kBackgroundYellow},
    {0.505, kBackgroundRed},
}};

constexpr int kPercentileCount = 9;
constexpr std::size_t kMaxNotable = 10;
constexpr std::int64_t kHotmapTopRow = 10;  // below the nine text lines and the hotmap title

// Legend labels and counts come from int64 visit counts, far below 2^63 in any run that fits
// in memory, so the conversion cannot leave the int64 range.
std::int64_t truncateToInt64(double value) {
  return static_cast<std::int64_t>(value);
}

// Visit counts of one group of turtles, size rows of size columns, with their maximum.
class Hotmap {
 public:
  explicit Hotmap(std::int64_t size)
      : size_(checkedRange(size, 0, std::numeric_limits<std::int64_t>::max())),
        counts_(static_cast<std::size_t>(checkedMul(size_, size_)), 0) {}

  void addPath(const Turtle& turtle) {
    for (std::size_t k = 0; k < turtle.path_x.size(); ++k) {
      const std::int64_t y =
          turtle.path_y[checkedIndex(static_cast<std::int64_t>(k), turtle.path_y.size())];
      std::int64_t& count = counts_[cellIndex(turtle.path_x[k], y)];
      count = checkedAdd(count, 1);
      max_ = std::max(max_, count);
    }
  }

  double hotness(std::int64_t x, std::int64_t y) const {
    return static_cast<double>(counts_[cellIndex(x, y)]);
  }
  double maxHotness() const { return static_cast<double>(max_); }

 private:
  std::size_t cellIndex(std::int64_t x, std::int64_t y) const {
    const auto size = static_cast<std::size_t>(size_);
    return checkedIndex(y, size) * size + checkedIndex(x, size);
  }

  std::int64_t size_;
  std::vector<std::int64_t> counts_;
  std::int64_t max_ = 0;
};

std::string joined(const std::vector<std::int64_t>& values) {
  std::string text;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) text += ", ";
    text += std::to_string(values[k]);
  }
  return text;
}

}  // namespace

std::string numberText(double value) {
  if (std::isnan(value)) return "nan";  // "%g" would print a negative NaN as "-nan"
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.16g", value);
  std::string text = buffer;
  const bool looks_integral = std::none_of(text.begin(), text.end(), [](char c) {
    return c == '.' || std::isalpha(static_cast<unsigned char>(c));
  });
  if (looks_integral) text += ".0";
  return text;
}

std::string ansiStyleCode(int code) {
  return "\x1b[" + std::to_string(code) + "m";
}

void setBackgroundColor(Output& out, int code) {
  out.piece(ansiStyleCode(code));
}

void setForegroundColor(Output& out, int code) {
  out.piece(ansiStyleCode(code));
}

void eraseScreen(Output& out) {
  out.piece("\x1b[2J");
}

void setCursorPos(Output& out, std::int64_t x, std::int64_t y) {
  out.piece("\x1b[" + std::to_string(checkedAdd(y, 1)) + ";" + std::to_string(checkedAdd(x, 1)) +
            "f");
}

void setHotnessBackground(Output& out, double hotness, double maxHotness) {
  // An unvisited cell takes no share, so a hotmap whose maximum is 0 never divides.
  if (hotness == 0.0) {
    setBackgroundColor(out, kBackgroundDefault);
    return;
  }
  const double share = hotness / maxHotness;
  int background = kBackgroundMagenta;
  for (const Band& band : kBands) {
    if (share < band.threshold) {
      background = band.background;
      break;
    }
  }
  setBackgroundColor(out, background);
}

void writeNumber(Output& out, double value) {
  out.piece(std::to_string(truncateToInt64(value)));
}

void printHotmapLegend(Output& out, std::int64_t x, std::int64_t y, double maxHotness) {
  // Row 0 is the unvisited band, rows 1 to 5 the bands below a threshold, the last row the
  // band that reaches the maximum.
  const auto swatch = [&out](int background) {
    setBackgroundColor(out, background);
    out.piece(" ");
    setBackgroundColor(out, kBackgroundBlack);
    out.piece(" ");
  };
  setCursorPos(out, x, y);
  swatch(kBackgroundDefault);
  out.piece("0");
  std::int64_t row = y;
  for (const Band& band : kBands) {
    row = checkedAdd(row, 1);
    setCursorPos(out, x, row);
    swatch(band.background);
    out.piece(std::to_string(truncateToInt64(maxHotness * band.threshold)));
  }
  setCursorPos(out, x, checkedAdd(row, 1));
  swatch(kBackgroundMagenta);
  writeNumber(out, maxHotness);
}

void displayGeneration(std::int64_t generation, std::int64_t seed, const Input& input,
                       const Map& map, Population& turtles, double seconds) {
  displayGenerationOn(generation, seed, input, map, turtles, seconds, standardOutput(),
                      standardInput());
}

void displayGenerationOn(std::int64_t generation, std::int64_t seed, const Input& input,
                         const Map& map, Population& turtles, double seconds, Output& out,
                         LineReader& in) {
  // The driver refuses a population below 1; the statistics and the best turtle need one.
  if (turtles.empty()) raise(FailureKind::Defect, "the population is empty.");

  setBackgroundColor(out, kBackgroundBlack);
  setForegroundColor(out, kForegroundWhite);
  eraseScreen(out);
  setCursorPos(out, 0, 0);

  // Statistics in the order of entry: the sums are exact, the squares add up in this order.
  const auto n = static_cast<double>(turtles.size());
  std::int64_t score_sum = 0;
  std::int64_t steps_sum = 0;
  for (const TurtleRef& turtle : turtles) {
    score_sum = checkedAdd(score_sum, turtle->score);
    steps_sum = checkedAdd(steps_sum, turtle->steps);
  }
  const double mean_score = static_cast<double>(score_sum) / n;
  const double mean_steps = static_cast<double>(steps_sum) / n;
  double squares = 0.0;
  for (const TurtleRef& turtle : turtles) {
    const double d = static_cast<double>(turtle->score) - mean_score;
    squares += d * d;
  }
  const double deviation = std::sqrt(squares / n);

  sortTurtles(turtles);
  const Turtle& best = *turtles.front();

  out.line("Generation number: " + std::to_string(generation));
  out.line("Computation time since last stop: " + numberText(seconds) + " s");
  out.line("Seed: " + std::to_string(seed));
  out.line("Population: " + std::to_string(turtles.size()) + " turtles");
  out.line("Mean score: " + numberText(mean_score) + " (in " + numberText(mean_steps) + " steps)");
  out.line("Standard deviation: " + numberText(deviation));
  out.line("Top score: " + std::to_string(best.score) + " (in " + std::to_string(best.steps) +
           " steps)");

  // The step comes from the configured size, which equals the population after every refill.
  const std::int64_t step = checkedDiv(input.population, 10);
  std::vector<std::int64_t> percentiles;
  for (std::int64_t k = 1; k <= kPercentileCount; ++k) {
    percentiles.push_back(turtles[checkedIndex(checkedMul(step, k), turtles.size())]->score);
  }
  out.line("Score of every 10%th percentil: " + joined(percentiles));

  // The population is sorted, so the first turtle of each distinct score is notable.
  std::vector<std::int64_t> notable_positions;
  std::vector<const Turtle*> notable;
  for (std::size_t k = 0; k < turtles.size() && notable.size() < kMaxNotable; ++k) {
    if (notable.empty() || turtles[k]->score != notable.back()->score) {
      notable_positions.push_back(static_cast<std::int64_t>(k));
      notable.push_back(turtles[k].get());
    }
  }
  out.line("Notable turtles: " + joined(notable_positions));

  const std::int64_t size = input.size;
  Hotmap all(size);
  Hotmap notables(size);
  Hotmap top(size);
  for (const TurtleRef& turtle : turtles) all.addPath(*turtle);
  for (const Turtle* turtle : notable) notables.addPath(*turtle);
  top.addPath(best);

  out.line("Hotmap of All/Notable/Best Turtles");
  const std::int64_t stride = checkedAdd(size, 2);
  const std::int64_t best_column = checkedMul(2, stride);
  for (std::int64_t y = 0; y < size; ++y) {
    const auto& row = map[checkedIndex(y, map.size())];
    const std::int64_t screen_row = checkedAdd(y, kHotmapTopRow);
    for (std::int64_t x = 0; x < size; ++x) {
      const std::string_view tile = tileToString(row[checkedIndex(x, row.size())]);
      setHotnessBackground(out, all.hotness(x, y), all.maxHotness());
      setCursorPos(out, x, screen_row);
      out.piece(tile);
      setHotnessBackground(out, notables.hotness(x, y), notables.maxHotness());
      setCursorPos(out, checkedAdd(stride, x), screen_row);
      out.piece(tile);
      setHotnessBackground(out, top.hotness(x, y), top.maxHotness());
      setCursorPos(out, checkedAdd(best_column, x), screen_row);
      out.piece(tile);
    }
    setBackgroundColor(out, kBackgroundBlack);
    out.piece("\n");
  }
  out.line("");

  const std::int64_t legend_row = checkedAdd(size, kHotmapTopRow + 1);
  printHotmapLegend(out, 0, legend_row, all.maxHotness());
  printHotmapLegend(out, stride, legend_row, notables.maxHotness());
  printHotmapLegend(out, best_column, legend_row, top.maxHotness());

  out.line("");
  out.line("");
  out.line("Press enter to continue.");
  in.skipLine();

  setBackgroundColor(out, kBackgroundDefault);
  eraseScreen(out);
  setCursorPos(out, 1, 1);
  out.line("");
}

}  // namespace turtles
