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

int hotnessBand(double hotness, double maxHotness) {
  // An unvisited cell takes no share, so a hotmap whose maximum is 0 never divides.
  if (hotness == 0.0) return 0;
  const double share = hotness / maxHotness;
  for (std::size_t k = 0; k < kBands.size(); ++k) {
    if (share < kBands[k].threshold) return static_cast<int>(k) + 1;
  }
  return kTopBand;
}

namespace {

// The background of a band: the terminal's default for unvisited cells, magenta for the top.
int bandBackground(int band) {
  if (band == 0) return kBackgroundDefault;
  if (band == kTopBand) return kBackgroundMagenta;
  return kBands[static_cast<std::size_t>(band - 1)].background;
}

// The count at which a band ends, as the legends show it: 0 for the unvisited band, the share of
// the largest count for the bands below a threshold, the largest count itself for the top band.
std::int64_t legendCount(int band, double maxHotness) {
  if (band == 0) return 0;
  if (band == kTopBand) return truncateToInt64(maxHotness);
  return truncateToInt64(maxHotness * kBands[static_cast<std::size_t>(band - 1)].threshold);
}

}  // namespace

void setHotnessBackground(Output& out, double hotness, double maxHotness) {
  setBackgroundColor(out, bandBackground(hotnessBand(hotness, maxHotness)));
}

void writeNumber(Output& out, double value) {
  out.piece(std::to_string(truncateToInt64(value)));
}

void printHotmapLegend(Output& out, std::int64_t x, std::int64_t y, double maxHotness) {
  // Row 0 is the unvisited band, rows 1 to 5 the bands below a threshold, the last row the
  // band that reaches the maximum: each a swatch of its colour and the count at which it ends.
  for (int band = 0; band <= kTopBand; ++band) {
    setCursorPos(out, x, checkedAdd(y, band));
    setBackgroundColor(out, bandBackground(band));
    out.piece(" ");
    setBackgroundColor(out, kBackgroundBlack);
    out.piece(" ");
    if (band == kTopBand) {
      writeNumber(out, maxHotness);
    } else {
      out.piece(std::to_string(legendCount(band, maxHotness)));
    }
  }
}

namespace {

// The three hotmaps of a report: every turtle's walk, the notable turtles' and the best turtle's.
struct ReportHotmaps {
  Hotmap all;
  Hotmap notables;
  Hotmap top;
};

ReportHotmaps reportHotmaps(const Input& input, const Population& sorted,
                            const PopulationStatistics& stats) {
  ReportHotmaps maps{Hotmap(input.size), Hotmap(input.size), Hotmap(input.size)};
  for (const TurtleRef& turtle : sorted) maps.all.addPath(*turtle);
  for (const std::int64_t position : stats.notable) {
    maps.notables.addPath(*sorted[checkedIndex(position, sorted.size())]);
  }
  maps.top.addPath(*sorted.front());
  return maps;
}

// The nine text lines of a report.
void writeReportText(std::int64_t generation, std::int64_t seed, const PopulationStatistics& stats,
                     double seconds, Output& out) {
  out.line("Generation number: " + std::to_string(generation));
  out.line("Computation time since last stop: " + numberText(seconds) + " s");
  out.line("Seed: " + std::to_string(seed));
  out.line("Population: " + std::to_string(stats.population) + " turtles");
  out.line("Mean score: " + numberText(stats.mean_score) + " (in " + numberText(stats.mean_steps) +
           " steps)");
  out.line("Standard deviation: " + numberText(stats.sd_score));
  out.line("Top score: " + std::to_string(stats.top_score) + " (in " +
           std::to_string(stats.top_steps) + " steps)");
  out.line("Score of every 10%th percentil: " +
           joined({stats.percentiles.begin(), stats.percentiles.end()}));
  out.line("Notable turtles: " + joined(stats.notable));
}

constexpr std::string_view kHotmapTitle = "Hotmap of All/Notable/Best Turtles";

}  // namespace

void beginReport(Output& out) {
  setBackgroundColor(out, kBackgroundBlack);
  setForegroundColor(out, kForegroundWhite);
  eraseScreen(out);
  setCursorPos(out, 0, 0);
}

void writeReport(std::int64_t generation, std::int64_t seed, const Input& input, const Map& map,
                 const Population& sorted, const PopulationStatistics& stats, double seconds,
                 Output& out) {
  writeReportText(generation, seed, stats, seconds, out);
  const ReportHotmaps maps = reportHotmaps(input, sorted, stats);
  out.line(kHotmapTitle);

  const std::int64_t size = input.size;
  const std::int64_t stride = checkedAdd(size, 2);
  const std::int64_t best_column = checkedMul(2, stride);
  for (std::int64_t y = 0; y < size; ++y) {
    const auto& row = map[checkedIndex(y, map.size())];
    const std::int64_t screen_row = checkedAdd(y, kHotmapTopRow);
    for (std::int64_t x = 0; x < size; ++x) {
      const std::string_view tile = tileToString(row[checkedIndex(x, row.size())]);
      setHotnessBackground(out, maps.all.hotness(x, y), maps.all.maxHotness());
      setCursorPos(out, x, screen_row);
      out.piece(tile);
      setHotnessBackground(out, maps.notables.hotness(x, y), maps.notables.maxHotness());
      setCursorPos(out, checkedAdd(stride, x), screen_row);
      out.piece(tile);
      setHotnessBackground(out, maps.top.hotness(x, y), maps.top.maxHotness());
      setCursorPos(out, checkedAdd(best_column, x), screen_row);
      out.piece(tile);
    }
    setBackgroundColor(out, kBackgroundBlack);
    out.piece("\n");
  }
  out.line("");

  const std::int64_t legend_row = checkedAdd(size, kHotmapTopRow + 1);
  printHotmapLegend(out, 0, legend_row, maps.all.maxHotness());
  printHotmapLegend(out, stride, legend_row, maps.notables.maxHotness());
  printHotmapLegend(out, best_column, legend_row, maps.top.maxHotness());

  out.line("");
  out.line("");
  out.line("Press enter to continue.");
}

void endReport(Output& out) {
  setBackgroundColor(out, kBackgroundDefault);
  eraseScreen(out);
  setCursorPos(out, 1, 1);
  out.line("");
}

void writePlainReport(std::int64_t generation, std::int64_t seed, const Input& input,
                      const Map& map, const Population& sorted, const PopulationStatistics& stats,
                      double seconds, Output& out) {
  writeReportText(generation, seed, stats, seconds, out);
  const ReportHotmaps maps = reportHotmaps(input, sorted, stats);
  out.line(kHotmapTitle);
  const std::array<const Hotmap*, 3> hotmaps{&maps.all, &maps.notables, &maps.top};
  const auto size = static_cast<std::size_t>(input.size);
  const std::string gap(2, ' ');

  for (std::int64_t y = 0; y < input.size; ++y) {
    const auto& row = map[checkedIndex(y, map.size())];
    std::string text;
    for (const Hotmap* hotmap : hotmaps) {
      if (!text.empty()) text += gap;
      for (std::int64_t x = 0; x < input.size; ++x) {
        const int band = hotnessBand(hotmap->hotness(x, y), hotmap->maxHotness());
        const bool treasure = row[checkedIndex(x, row.size())] == Tile::Treasure;
        // One character cannot show both a band and a treasure; the treasure is what a reader
        // looks for, so a visited one keeps a mark of its own.
        if (treasure) {
          text += band == 0 ? 'T' : '@';
        } else {
          text += band == 0 ? '.' : static_cast<char>('0' + band);
        }
      }
    }
    out.line(text);
  }
  out.line("");

  // The legend: each band's character and the count at which it ends, as the coloured one says,
  // each hotmap's under its map.
  for (int band = 0; band <= kTopBand; ++band) {
    std::string text;
    for (std::size_t h = 0; h < hotmaps.size(); ++h) {
      // Each label starts under its map's first column, or a blank after a longer label.
      const std::size_t column = h * (size + gap.size());
      if (h > 0) text.resize(std::max(column, text.size() + 1), ' ');
      text += band == 0 ? '.' : static_cast<char>('0' + band);
      text += ' ';
      text += std::to_string(legendCount(band, hotmaps[h]->maxHotness()));
    }
    out.line(text);
  }
  out.line("T a treasure, @ a visited treasure");
  out.line("");
}

void displayGeneration(std::int64_t generation, std::int64_t seed, const Input& input,
                       const Map& map, Population& turtles, double seconds) {
  displayGenerationOn(generation, seed, input, map, turtles, seconds, standardOutput(),
                      standardInput());
}

void displayGenerationOn(std::int64_t generation, std::int64_t seed, const Input& input,
                         const Map& map, Population& turtles, double seconds, Output& out,
                         LineReader& in) {
  if (turtles.empty()) raise(FailureKind::Defect, "the population is empty.");
  beginReport(out);
  const PopulationStatistics stats = populationStatistics(turtles, input);
  writeReport(generation, seed, input, map, turtles, stats, seconds, out);
  in.skipLine();
  endReport(out);
}

}  // namespace turtles
