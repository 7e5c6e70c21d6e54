// What a run records per generation: a statistics row of CSV and the best turtle as JSON.
#pragma once

#include <cstdint>
#include <string>

#include "input_type.hpp"
#include "statistics.hpp"
#include "turtle_type.hpp"

namespace turtles::lab {

// One generation's row beyond the report's statistics.
struct GenerationCounts {
  std::int64_t distinct_genomes = 0;
  std::uint64_t runs = 0;    // runs made in the generation: of new genomes only
  double cpu_seconds = 0.0;  // thread CPU time of the whole generation
};

// The shortest text that reads back to the same double.
std::string exactNumber(double value);

// The header line of the statistics CSV, with its line feed.
std::string statisticsHeader();

// The row of generation g, with its line feed.
std::string statisticsRow(std::int64_t g, const PopulationStatistics& stats,
                          const GenerationCounts& counts);

// The best turtle of generation g as one line of JSON with its line feed: seed, generation,
// score, steps, bits, the genome as hexadecimal words and the path as [x, y] pairs.
std::string bestTurtleLine(std::int64_t seed, std::int64_t g, const Input& input,
                           const Turtle& best);

}  // namespace turtles::lab
