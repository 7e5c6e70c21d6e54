// The driver: the run's process-wide values, start-up, the generation loop and the refill.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "input_type.hpp"
#include "map_type.hpp"
#include "turtle_type.hpp"

namespace turtles {

// The report hook of a run: displayGeneration in the program, anything in tests.
using ReportFunction =
    std::function<void(std::int64_t generation, std::int64_t seed, const Input& input,
                       const Map& map, Population& turtles, double seconds)>;

// The process-wide values of one run.
struct RunState {
  std::int64_t seed = 0;
  Input input;
  Map map;
  std::vector<Location> treasures;  // the map's treasure list, made once
  Population turtles;
  double lastTime = 0.0;  // thread CPU seconds at the previous report
  std::int64_t i = 0;     // the generation being run
  ReportFunction report;
};

// The thread's CPU time in seconds.
double threadCpuSeconds();

// The default seed: the wall clock in nanoseconds since the Unix epoch.
std::int64_t clockSeed();

// Seeds the random source, checks the configuration, builds the map and the first population.
RunState startRun(std::int64_t seed, const Input& input, ReportFunction report);

// Runs generation g: run and score every turtle, report every 500th, select, refill.
void generation(RunState& run, std::int64_t g);

// The whole program: start-up from the arguments and input.json, then generations forever.
// Returns only through a failure report or a signal.
int runMain(int argc, char** argv);

}  // namespace turtles
