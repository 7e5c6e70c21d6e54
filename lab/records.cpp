#include "records.hpp"

#include <charconv>
#include <system_error>

namespace turtles::lab {

std::string exactNumber(double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // 32 characters hold the shortest form of every double.
  if (error != std::errc()) return "nan";
  return std::string(buffer, end);
}

std::string statisticsHeader() {
  return "generation,population,mean_score,sd_score,top_score,top_steps,mean_steps,"
         "p10,p20,p30,p40,p50,p60,p70,p80,p90,"
         "notable,distinct_scores,distinct_genomes,runs,cpu_seconds\n";
}

std::string statisticsRow(std::int64_t g, const PopulationStatistics& stats,
                          const GenerationCounts& counts) {
  std::string row = std::to_string(g);
  const auto field = [&row](const std::string& text) {
    row += ',';
    row += text;
  };
  field(std::to_string(stats.population));
  field(exactNumber(stats.mean_score));
  field(exactNumber(stats.sd_score));
  field(std::to_string(stats.top_score));
  field(std::to_string(stats.top_steps));
  field(exactNumber(stats.mean_steps));
  for (const std::int64_t score : stats.percentiles) field(std::to_string(score));
  field(std::to_string(stats.notable.size()));
  field(std::to_string(stats.distinct_scores));
  field(std::to_string(counts.distinct_genomes));
  field(std::to_string(counts.runs));
  field(exactNumber(counts.cpu_seconds));
  row += '\n';
  return row;
}

std::string bestTurtleLine(std::int64_t seed, std::int64_t g, const Input& input,
                           const Turtle& best) {
  // Written by hand rather than through a JSON tree: a long path would cost more to build as
  // nodes than the generation costs to run. Every value is a number or a hexadecimal string.
  constexpr char kDigits[] = "0123456789abcdef";
  const auto hex_digits = static_cast<int>((input.bits + 3) / 4);
  std::string line;
  const auto member = [&line](const char* key, std::int64_t value) {
    line += line.empty() ? "{\"" : ",\"";
    line += key;
    line += "\":";
    line += std::to_string(value);
  };
  member("seed", seed);
  member("generation", g);
  member("score", best.score);
  member("steps", best.steps);
  member("bits", input.bits);
  line += ",\"genome\":[";
  for (std::size_t k = 0; k < best.instructions.size(); ++k) {
    if (k > 0) line += ',';
    line += '"';
    for (int digit = hex_digits - 1; digit >= 0; --digit) {
      line += kDigits[(best.instructions[k] >> (4 * digit)) & 0xFU];
    }
    line += '"';
  }
  line += "],\"path\":[";
  for (std::size_t k = 0; k < best.path_x.size() && k < best.path_y.size(); ++k) {
    if (k > 0) line += ',';
    line += '[';
    line += std::to_string(static_cast<std::int64_t>(best.path_x[k]));
    line += ',';
    line += std::to_string(static_cast<std::int64_t>(best.path_y[k]));
    line += ']';
  }
  line += "]}\n";
  return line;
}

}  // namespace turtles::lab
