/*
 * Turns a generation's statistics into a line of CSV and its best turtle into a line of JSON. Two
 * constant column tables supply both the header's names and the rows' values, and the diversity
 * table is put in just before the last statistics column. The JSON is built as text in two halves:
 * a head with the seed, generation and configuration, and a rest that comes from the input and the
 * turtle. BestTurtleCache keeps the latest rest and builds it again when the genome differs.
 */
#include "outputs/records.hpp"

#include <charconv>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "options/settings.hpp"
#include "outputs/json_line.hpp"

namespace turtles::lab {

namespace {}  // namespace

// to_chars ignores the locale, so the decimal mark stays a point and cannot clash with the CSV's
// commas. A whole number gets no fraction: 12.0 gives 12.
std::string exactNumber(double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // 32 characters hold the shortest form of every double.
  if (error != std::errc()) return "nan";
  // to_chars writes no terminating zero, so the length has to come from end.
  return std::string(buffer, end);
}

namespace {

// The index is a template argument so that each instance is a plain function, which the table's
// function pointer can hold. It counts from zero: percentileValue<4> is p50.
template <std::size_t kPercentile>
StatisticsValue percentileValue(const StatisticsRow& row) {
  return row.stats.percentiles[kPercentile];
}

// The lambdas capture nothing, so they convert to function pointers. Each names its return type
// because the pointer's type must match exactly; a deduced double would not convert.
constexpr StatisticsColumn kStatisticsColumns[] = {
    {"generation", [](const StatisticsRow& row) -> StatisticsValue { return row.generation; }},
    {"population",
     [](const StatisticsRow& row) -> StatisticsValue {
       return static_cast<std::int64_t>(row.stats.population);
     }},
    {"mean_score",
     [](const StatisticsRow& row) -> StatisticsValue { return row.stats.mean_score; }},
    {"sd_score", [](const StatisticsRow& row) -> StatisticsValue { return row.stats.sd_score; }},
    {"top_score", [](const StatisticsRow& row) -> StatisticsValue { return row.stats.top_score; }},
    {"top_steps", [](const StatisticsRow& row) -> StatisticsValue { return row.stats.top_steps; }},
    {"mean_steps",
     [](const StatisticsRow& row) -> StatisticsValue { return row.stats.mean_steps; }},
    {"p10", percentileValue<0>},
    {"p20", percentileValue<1>},
    {"p30", percentileValue<2>},
    {"p40", percentileValue<3>},
    {"p50", percentileValue<4>},
    {"p60", percentileValue<5>},
    {"p70", percentileValue<6>},
    {"p80", percentileValue<7>},
    {"p90", percentileValue<8>},
    {"notable",
     [](const StatisticsRow& row) -> StatisticsValue {
       return static_cast<std::int64_t>(row.stats.notable.size());
     }},
    {"distinct_scores",
     [](const StatisticsRow& row) -> StatisticsValue { return row.stats.distinct_scores; }},
    {"distinct_genomes",
     [](const StatisticsRow& row) -> StatisticsValue { return row.counts.distinct_genomes; }},
    {"runs",
     [](const StatisticsRow& row) -> StatisticsValue {
       // runs is unsigned and fits neither alternative of the variant without narrowing, so the
       // cast chooses the integer.
       return static_cast<std::int64_t>(row.counts.runs);
     }},
    {"cpu_seconds",
     [](const StatisticsRow& row) -> StatisticsValue { return row.counts.cpu_seconds; }},
};
// Twelve columns stand beside the percentiles, so nine percentiles make 21. A change of
// kPercentileCount stops the build until the table follows.
static_assert(std::size(kStatisticsColumns) == 12 + kPercentileCount);

// Read only from a row that has them.
constexpr StatisticsColumn kDiversityColumns[] = {
    {"genotype_entropy",
     [](const StatisticsRow& row) -> StatisticsValue { return row.diversity->genotype_entropy; }},
    {"ancestry_taxa",
     [](const StatisticsRow& row) -> StatisticsValue { return row.diversity->ancestry_taxa; }},
    {"phylogenetic_diversity",
     [](const StatisticsRow& row) -> StatisticsValue {
       return row.diversity->phylogenetic_diversity;
     }},
    {"mean_pairwise_distance",
     [](const StatisticsRow& row) -> StatisticsValue {
       return row.diversity->mean_pairwise_distance;
     }},
    {"mrca_depth",
     [](const StatisticsRow& row) -> StatisticsValue { return row.diversity->mrca_depth; }},
};

// get_if gives null when the variant holds the other alternative, so the else branch is sure to
// find a double.
void appendValue(std::string& text, const StatisticsValue& value) {
  if (const auto* count = std::get_if<std::int64_t>(&value)) {
    appendInteger(text, *count);
  } else {
    text += exactNumber(std::get<double>(value));
  }
}

}  // namespace

std::span<const StatisticsColumn> statisticsColumns() {
  return kStatisticsColumns;
}

std::span<const StatisticsColumn> diversityColumns() {
  return kDiversityColumns;
}

namespace {

// The diversity's columns stand before the CPU time, which stays the last column: the one that
// differs between two runs of the same seed.
std::span<const StatisticsColumn> columnsBeforeCpu() {
  return std::span(kStatisticsColumns).first(std::size(kStatisticsColumns) - 1);
}
// The index -1 from the end is the last column. The header and the rows take it with last(1), so a
// column added after it has to stop the build.
static_assert(std::string_view(std::end(kStatisticsColumns)[-1].name) == "cpu_seconds");

}  // namespace

// Goes through the tables in the same three steps as statisticsRow; if one changes alone, names
// stand over the wrong values. The flag must agree with whether the rows carry their diversity,
// since each row decides that for itself.
std::string statisticsHeader(bool diversity) {
  std::string header;
  const auto add = [&header](std::span<const StatisticsColumn> columns) {
    for (const StatisticsColumn& column : columns) {
      // The text is shared by all three calls of add, so a comma also falls between one group of
      // columns and the next.
      if (!header.empty()) header += ',';
      header += column.name;
    }
  };
  add(columnsBeforeCpu());
  if (diversity) add(kDiversityColumns);
  add(std::span(kStatisticsColumns).last(1));
  header += '\n';
  return header;
}

std::string statisticsRow(const StatisticsRow& row) {
  std::string text;
  const auto add = [&text, &row](std::span<const StatisticsColumn> columns) {
    for (const StatisticsColumn& column : columns) {
      if (!text.empty()) text += ',';
      appendValue(text, column.value(row));
    }
  };
  add(columnsBeforeCpu());
  if (row.diversity) add(kDiversityColumns);
  add(std::span(kStatisticsColumns).last(1));
  text += '\n';
  return text;
}

std::string statisticsRow(std::int64_t g, const PopulationStatistics& stats,
                          const GenerationCounts& counts) {
  // Without a diversity the row fits a header made with the flag false.
  return statisticsRow(StatisticsRow{g, stats, counts, std::nullopt});
}

// The object is left open: the text is no valid JSON until bestTurtleRest's text follows it.
std::string bestTurtleHead(std::int64_t seed, std::int64_t g, const Input& input,
                           const EvolutionParameters& parameters,
                           std::optional<std::int64_t> map_seed) {
  std::string head = "{\"seed\":";
  appendInteger(head, seed);
  appendMember(head, "generation", g);
  appendConfiguration(head, input);
  // The rules' own parameters go without saying, so that a record of such a run is the record of
  // a run of turtles.
  if (!parameters.isDefault()) {
    head += ",\"parameters\":";
    head += parametersJson(parameters).dump();
  }
  // Tests that a seed is there, not its value, so a map seed of 0 is written too.
  if (map_seed) appendMember(head, "map_seed", *map_seed);
  return head;
}

// Written by hand rather than through a JSON tree: a long path would cost more to build as nodes
// than the generation costs to run. Every value but the instruction set's name is a number or a
// hexadecimal string.
std::string bestTurtleLine(std::int64_t seed, std::int64_t g, const Input& input,
                           const Turtle& best) {
  return bestTurtleHead(seed, g, input) + bestTurtleRest(input, best);
}

std::string bestTurtleRest(const Input& input, const Turtle& best, bool walk) {
  // Four bits make a digit, rounded up: 8 bits give 2 digits and 9 bits give 3.
  const auto hex_digits = static_cast<std::size_t>((input.bits + 3) / 4);
  std::string rest;
  // Only an estimate that saves regrowth; a longer text still fits, as the string grows. With 100
  // words of 2 digits and 200 points it reserves 500 + 2000 + 64 characters.
  rest.reserve(best.instructions.size() * (hex_digits + 3) + best.path_x.size() * 10 + 64);
  appendMember(rest, "score", best.score);
  appendMember(rest, "steps", best.steps);
  appendGenome(rest, best.instructions, input.bits);
  if (!walk) {
    rest += "}\n";
    return rest;
  }
  rest += ",\"path\":[";
  // Stops at the shorter of the two lists. With x of 3, 4 and y of 5, 5 the text is [3,5],[4,5],
  // and an empty path leaves an empty array.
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

// The input is not compared, so one cache serves one map and configuration. valid_ covers the
// first call, when an empty genome_ could equal the turtle's. The reference leads to rest_, whose
// text the next call may replace.
const std::string& BestTurtleCache::rest(const Input& input, const Turtle& best) {
  // A run depends only on the genome, the map and the configuration, so an equal genome has an
  // equal score, steps and path.
  if (!valid_ || genome_ != best.instructions) {
    genome_ = best.instructions;
    rest_ = bestTurtleRest(input, best, walk_);
    valid_ = true;
  }
  return rest_;
}

}  // namespace turtles::lab
