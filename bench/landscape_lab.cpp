// turtles-lab landscape's evaluation of mutants, per mutant run: the best genome of the shipped
// configuration after G generations from seed 42, its every single-word mutant (bits 8: 255 at
// each of its 32 sites) and its knockouts, on one thread and on every processor.
//
//   turtles_lab_bench [--evolve=G] [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands/landscape.hpp"
#include "config.hpp"
#include "driver.hpp"

namespace {

struct Evolved {
  turtles::Input input;
  turtles::RunState run;
  std::vector<std::uint32_t> best;
};

Evolved& evolved(std::int64_t generations) {
  static Evolved kept = [generations] {
    Evolved e;
    e.input = turtles::loadInput(TURTLES_SOURCE_DIR "/configs/example.json");
    e.run = turtles::startRun(42, e.input);
    for (std::int64_t g = 0; g < generations; ++g) turtles::generation(e.run, g);
    const turtles::Turtle* best = e.run.turtles().front().get();
    for (const turtles::TurtleRef& turtle : e.run.turtles()) {
      if (turtle->score > best->score) best = turtle.get();
    }
    e.best = best->instructions.words();
    return e;
  }();
  return kept;
}

std::int64_t evolve_generations = 2000;

// Items are mutants run; knockouts 1 runs one a site.
void BM_Landscape(benchmark::State& bench) {
  Evolved& e = evolved(evolve_generations);
  turtles::lab::LandscapeSettings settings;
  settings.knockouts = bench.range(0) != 0;
  settings.threads = static_cast<int>(bench.range(1));
  std::uint64_t mutants = 0;
  for (auto _ : bench) {
    const turtles::lab::Landscape landscape =
        turtles::lab::mutationalLandscape(e.input, e.run.map(), e.best, settings);
    mutants = landscape.mutants.size();
    benchmark::DoNotOptimize(landscape.mutants.data());
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(mutants));
}
BENCHMARK(BM_Landscape)
    ->ArgNames({"knockouts", "threads"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg(argv[k]);
    if (arg.starts_with("--evolve=")) {
      evolve_generations = std::strtoll(argv[k] + 9, nullptr, 10);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
