#include "driver.hpp"

#include <time.h>

#include <string>
#include <utility>

#include "config.hpp"
#include "display.hpp"
#include "mutate.hpp"
#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "score.hpp"
#include "select.hpp"
#include "turtle.hpp"

namespace turtles {

namespace {

constexpr std::int64_t kReportEvery = 500;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

}  // namespace

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / static_cast<double>(kNanosecondsPerSecond);
}

std::int64_t clockSeed() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return checkedAdd(checkedMul(now.tv_sec, kNanosecondsPerSecond), now.tv_nsec);
}

RunState startRun(std::int64_t seed, const Input& input, ReportFunction report) {
  RunState run;
  run.seed = seed;
  run.input = input;
  run.report = std::move(report);
  randomize(seed);
  checkInput(input);
  run.map = generateMap(input);
  run.treasures = getTreasures(run.map);
  for (std::int64_t k = 0; k < input.population; ++k) run.turtles.push_back(genTurtle(input));
  run.lastTime = threadCpuSeconds();
  return run;
}

void generation(RunState& run, std::int64_t g) {
  for (const TurtleRef& turtle : run.turtles) {
    execute(*turtle, run.map, run.treasures, run.input);
    score(*turtle, run.map, run.input);
  }
  if (g % kReportEvery == 0) {
    const double now = threadCpuSeconds();
    const double seconds = now - run.lastTime;
    run.lastTime = now;
    run.report(g, run.seed, run.input, run.map, run.turtles, seconds);
  }
  select(run.turtles, run.input);

  const auto population = static_cast<std::size_t>(run.input.population);
  const auto survivors = static_cast<std::int64_t>(run.turtles.size());
  if (survivors == 0 && population > 0) {
    raise(FailureKind::Defect,
          "no turtle survived selection in generation " + std::to_string(g) + ".");
  }
  while (run.turtles.size() < population) {
    const TurtleRef parent = run.turtles[checkedIndex(rand(survivors - 1), run.turtles.size())];
    run.turtles.push_back(mutate(parent, run.input));
  }
}

int runMain(int argc, char** argv) {
  armFailureReporting();
  try {
    std::int64_t seed = clockSeed();
    if (argc > 1) seed = parseSeed(argv[1]);
    const Input input = loadInput("input.json");
    RunState run = startRun(seed, input, displayGeneration);
    for (;;) {
      generation(run, run.i);
      run.i = checkedAdd(run.i, 1);
    }
  } catch (const Failure& failure) {
    reportFailureAndExit(failure);
  }
}

}  // namespace turtles
