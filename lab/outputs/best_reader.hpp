// Reading back the best turtles that `run --best` wrote, one JSON object per line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_type.hpp"
#include "map_type.hpp"

namespace turtles::lab {

// One line of a --best file: the run's seed, the generation, the run's configuration, the best
// turtle's score and steps, the word width, the genome and, with --best-walk, the path from the
// start cell on. A record of a --lineage file has no path, and its seed and configuration come
// from the file's first line.
struct BestRecord {
  std::int64_t seed = 0;
  // The seed whose layout the treasures had: the run's own unless a scheduled change moved them.
  std::int64_t map_seed = 0;
  std::int64_t generation = 0;
  // The six configuration values; none in the records of runs before they were written.
  std::optional<Input> input;
  std::int64_t score = 0;
  std::int64_t steps = 0;
  std::int64_t bits = 0;
  std::vector<std::uint32_t> genome;
  std::vector<Location> path;
  bool has_path = true;
};

// Shows each non-empty line of the text file at `path` to `visit`, without its line feed, until
// `visit` returns false. The file must be one that input.json could be, and no longer than text
// that memory could hold; raises IOError otherwise or when it cannot be read.
void visitLines(const std::string& path, const std::function<bool(std::string_view)>& visit);

// Record number `line` (1-based; 0 for the last) of the --best file at `path`. Raises IOError when
// the file cannot be read and ValueError when the line is missing or is not such a record.
BestRecord readBestRecord(const std::string& path, std::int64_t line);

// Record number `line` (1-based, after the first line that holds the run's world; 0 for the last)
// of the --lineage file at `path`, its generation that of its birth. Raises as readBestRecord.
BestRecord readLineageRecord(const std::string& path, std::int64_t line);

}  // namespace turtles::lab
