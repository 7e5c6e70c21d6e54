// What a run records per generation: a statistics row of CSV and the best turtle as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "history/diversity.hpp"
#include "input_type.hpp"
#include "parameters.hpp"
#include "statistics.hpp"
#include "turtle_type.hpp"

namespace turtles::lab {

// One generation's row beyond the report's statistics.
struct GenerationCounts {
  std::int64_t distinct_genomes = 0;
  std::uint64_t runs = 0;    // runs made in the generation: children unlike their parent
  double cpu_seconds = 0.0;  // the process's CPU time in the generation, every thread's
};

// One generation's statistics: a row of the CSV.
struct StatisticsRow {
  std::int64_t generation = 0;
  PopulationStatistics stats;
  GenerationCounts counts;
  std::optional<DiversityMeasures> diversity;  // a run that measures it, --diversity
};

// A value in the statistics table: a count or a number.
using StatisticsValue = std::variant<std::int64_t, double>;

// A column of the statistics table: its name in the header, its value in a row. Every reader of
// the statistics (the CSV, the Python module) takes the columns from this one table.
struct StatisticsColumn {
  std::string_view name;
  StatisticsValue (*value)(const StatisticsRow& row);
};

// The columns, in the order of the CSV.
std::span<const StatisticsColumn> statisticsColumns();

// The columns that a run which measures its diversity adds, in their order, before the CPU time.
std::span<const StatisticsColumn> diversityColumns();

// The shortest text that reads back to the same double.
std::string exactNumber(double value);

// The header line of the statistics CSV, with its line feed; with the diversity's columns too.
std::string statisticsHeader(bool diversity = false);

// The row of generation g, with its line feed; a row that has the diversity has its columns.
std::string statisticsRow(std::int64_t g, const PopulationStatistics& stats,
                          const GenerationCounts& counts);
std::string statisticsRow(const StatisticsRow& row);

// The best turtle of generation g as one line of JSON with its line feed: seed, generation, the
// six configuration values (so that the record alone replays the turtle), score, steps, the
// genome as hexadecimal words and the path as [x, y] pairs.
std::string bestTurtleLine(std::int64_t seed, std::int64_t g, const Input& input,
                           const Turtle& best);

// The line up to the configuration's last value: {"seed":…,"generation":…,"size":…,…,"bits":…,
// then the parameters of a run whose parameters are not the rules' own: ,"parameters":{…}, and
// the seed of the treasures' layout once a scheduled change moved them: ,"map_seed":….
std::string bestTurtleHead(std::int64_t seed, std::int64_t g, const Input& input,
                           const EvolutionParameters& parameters = {},
                           std::optional<std::int64_t> map_seed = {});

// The line after the configuration: from the comma before "score" to the line feed.
// Without `walk`, the record ends after the genome: a replay gives the path again.
std::string bestTurtleRest(const Input& input, const Turtle& best, bool walk = true);

// The rest of the lines for one best turtle after another, made anew only when the genome
// changed: the best turtle mostly survives, and its path is the longest part of the line.
class BestTurtleCache {
 public:
  explicit BestTurtleCache(bool walk = true) : walk_(walk) {}

  // What bestTurtleRest gives, kept until the next call.
  const std::string& rest(const Input& input, const Turtle& best);

 private:
  bool walk_;
  bool valid_ = false;
  Genome genome_;
  std::string rest_;
};

}  // namespace turtles::lab
