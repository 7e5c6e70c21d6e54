#include "records.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <system_error>

#include "listing.hpp"

namespace turtles::lab {

namespace {

// The longest value, the lowest 64-bit integer, takes 20 characters, so 24 are enough. On an error
// nothing would be appended.
void appendInteger(std::string& text, std::int64_t value) {
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.append(buffer, error == std::errc() ? end : buffer);
}

}  // namespace

// to_chars ignores the locale, so the decimal mark is a point everywhere and can't clash with the
// CSV's commas. A whole number gets no fraction: 2.0 becomes 2.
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
  std::string row;
  appendInteger(row, g);
  const auto integer = [&row](std::int64_t value) {
    row += ',';
    appendInteger(row, value);
  };
  const auto number = [&row](double value) {
    row += ',';
    row += exactNumber(value);
  };
  integer(static_cast<std::int64_t>(stats.population));
  number(stats.mean_score);
  number(stats.sd_score);
  integer(stats.top_score);
  integer(stats.top_steps);
  number(stats.mean_steps);
  for (const std::int64_t score : stats.percentiles) integer(score);
  integer(static_cast<std::int64_t>(stats.notable.size()));
  integer(stats.distinct_scores);
  integer(counts.distinct_genomes);
  integer(static_cast<std::int64_t>(counts.runs));
  number(counts.cpu_seconds);
  row += '\n';
  return row;
}

namespace {

// A member after the opening brace or another member: ,"key":value.
void appendMember(std::string& text, const char* key, std::int64_t value) {
  text += ",\"";
  text += key;
  text += "\":";
  appendInteger(text, value);
}

}  // namespace

std::string bestTurtleHead(std::int64_t seed, std::int64_t g, const Input& input) {
  std::string head = "{\"seed\":";
  appendInteger(head, seed);
  appendMember(head, "generation", g);
  appendMember(head, "size", input.size);
  appendMember(head, "treasure_count", input.treasure_count);
  appendMember(head, "lifetime", input.lifetime);
  appendMember(head, "population", input.population);
  head += ",\"instruction_set\":";
  // dump adds the quotes and escapes what JSON requires.
  head += nlohmann::json(input.instruction_set).dump();
  appendMember(head, "bits", input.bits);
  return head;
}

// Written by hand rather than through a JSON tree: a long path would cost more to build as nodes
// than the generation costs to run. Every value but the instruction set's name is a number or a
// hexadecimal string.
std::string bestTurtleLine(std::int64_t seed, std::int64_t g, const Input& input,
                           const Turtle& best) {
  return bestTurtleHead(seed, g, input) + bestTurtleRest(input, best);
}

std::string bestTurtleRest(const Input& input, const Turtle& best) {
  // Rounds up to whole hexadecimal digits: 8 bits give 11 / 4 = 2, 10 bits give 13 / 4 = 3.
  const auto hex_digits = static_cast<std::size_t>((input.bits + 3) / 4);
  std::string rest;
  // An estimate that spares regrowth, not a limit: each word needs its digits, two quotes and a
  // comma, and a point such as [123,456] with its comma needs 10.
  rest.reserve(best.instructions.size() * (hex_digits + 3) + best.path_x.size() * 10 + 64);
  appendMember(rest, "score", best.score);
  appendMember(rest, "steps", best.steps);
  rest += ",\"genome\":[";
  for (std::size_t k = 0; k < best.instructions.size(); ++k) {
    rest += k > 0 ? ",\"" : "\"";
    appendHexWord(rest, best.instructions[k], input.bits);
    rest += '"';
  }
  rest += "],\"path\":[";
  // Stops at the shorter of the two coordinate lists; an empty path gives [].
  for (std::size_t k = 0; k < best.path_x.size() && k < best.path_y.size(); ++k) {
    rest += k > 0 ? ",[" : "[";
    appendInteger(rest, static_cast<std::int64_t>(best.path_x[k]));
    rest += ',';
    appendInteger(rest, static_cast<std::int64_t>(best.path_y[k]));
    rest += ']';
  }
  rest += "]}\n";
  return rest;
}

// Only the genome is compared, not the input, so one cache must serve a single map and
// configuration. The flag makes the first call build the text even for an empty genome, which
// would equal the initial one. The next call with another genome overwrites the returned string.
const std::string& BestTurtleCache::rest(const Input& input, const Turtle& best) {
  // A run depends only on the genome, the map and the configuration, so an equal genome has an
  // equal score, steps and path.
  if (!valid_ || genome_ != best.instructions) {
    genome_ = best.instructions;
    rest_ = bestTurtleRest(input, best);
    valid_ = true;
  }
  return rest_;
}

}  // namespace turtles::lab
