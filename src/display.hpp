// The generation report: statistics, percentiles, notable turtles, three hotmaps with their
// colour scale and legends, and the pause for Enter.
#pragma once

#include <cstdint>
#include <string>

#include "input_type.hpp"
#include "map_type.hpp"
#include "runtime/line_reader.hpp"
#include "runtime/output.hpp"
#include "statistics.hpp"
#include "turtle_type.hpp"

namespace turtles {

// SGR codes of the report.
inline constexpr int kForegroundWhite = 37;
inline constexpr int kBackgroundBlack = 40;
inline constexpr int kBackgroundRed = 41;
inline constexpr int kBackgroundGreen = 42;
inline constexpr int kBackgroundYellow = 43;
inline constexpr int kBackgroundBlue = 44;
inline constexpr int kBackgroundMagenta = 45;
inline constexpr int kBackgroundCyan = 46;
inline constexpr int kBackgroundDefault = 49;

// The text of a double in the report: "%.16g", with ".0" when that looks like an integer.
// Integers print as std::to_string gives them.
std::string numberText(double value);

// The SGR sequence of a code, ESC [ code m.
std::string ansiStyleCode(int code);

// Terminal primitives; each writes its control sequence as a piece.
void setBackgroundColor(Output& out, int code);
void setForegroundColor(Output& out, int code);
void eraseScreen(Output& out);

// Places the cursor at 0-based column x, row y.
void setCursorPos(Output& out, std::int64_t x, std::int64_t y);

// The background of a visit count relative to the largest count of its hotmap.
void setHotnessBackground(Output& out, double hotness, double maxHotness);

// Writes the value truncated toward zero as a decimal integer.
void writeNumber(Output& out, double value);

// The seven-row legend of a hotmap, its top-left cell at 0-based column x, row y.
void printHotmapLegend(Output& out, std::int64_t x, std::int64_t y, double maxHotness);

// The band of a visit count relative to the largest count of its hotmap: 0 unvisited, 1 to 5 the
// bands below a threshold, kTopBand the band that reaches the maximum.
inline constexpr int kTopBand = 6;
int hotnessBand(double hotness, double maxHotness);

// The report in three parts: beginReport clears the screen; writeReport prints the statistics,
// the hotmaps, the legends and the prompt for a population sorted best first; endReport clears
// the screen again after the pause.
void beginReport(Output& out);
void writeReport(std::int64_t generation, std::int64_t seed, const Input& input, const Map& map,
                 const Population& sorted, const PopulationStatistics& stats, double seconds,
                 Output& out);
void endReport(Output& out);

// The report as plain text without control sequences: the text lines, then the three hotmaps
// side by side, a character per cell ('.' unvisited, '1' to '6' the band of a visited cell, 'T'
// an unvisited treasure, '@' a visited one), then each map's legend of the seven bands and the
// counts at which they end, and a line that explains the treasures' marks.
void writePlainReport(std::int64_t generation, std::int64_t seed, const Input& input,
                      const Map& map, const Population& sorted, const PopulationStatistics& stats,
                      double seconds, Output& out);

// Draws the report of one generation on standard output and waits for a line on standard
// input. Sorts the population best first in place; adds or removes no turtle.
void displayGeneration(std::int64_t generation, std::int64_t seed, const Input& input,
                       const Map& map, Population& turtles, double seconds);

// The same report on any writer and reader.
void displayGenerationOn(std::int64_t generation, std::int64_t seed, const Input& input,
                         const Map& map, Population& turtles, double seconds, Output& out,
                         LineReader& in);

}  // namespace turtles
