// Scoring, selection and mutation on hand-made inputs of chosen sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "input_type.hpp"
#include "map_type.hpp"
#include "mutate.hpp"
#include "refill.hpp"
#include "runtime/random.hpp"
#include "score.hpp"
#include "select.hpp"
#include "turtle.hpp"

namespace {

constexpr std::int64_t kMapSize = 100;

turtles::Input inputWith(std::int64_t treasures, std::int64_t bits) {
  return turtles::Input{kMapSize, treasures, 2000, 1000, "anybit", bits};
}

turtles::Map mapWith(std::int64_t treasures) {
  turtles::randomize(7);
  return turtles::generateMap(inputWith(treasures, 12));
}

// A random walk of `cells` path entries from the centre, one cell per step, kept on the map.
// Like an evolved walk it comes back to cells it has seen.
turtles::Turtle walkOf(std::int64_t cells) {
  turtles::Rand r = turtles::initRand(3);
  turtles::Turtle turtle;
  std::int64_t x = kMapSize / 2;
  std::int64_t y = kMapSize / 2;
  for (std::int64_t i = 0; i < cells; ++i) {
    turtle.path_x.push_back(static_cast<turtles::PathCoordinate>(x));
    turtle.path_y.push_back(static_cast<turtles::PathCoordinate>(y));
    const std::uint64_t d = turtles::next(r) >> 62;
    std::int64_t& axis = d < 2 ? y : x;
    const std::int64_t step = (d & 1U) != 0 ? -1 : 1;
    axis = axis + step < 0 || axis + step >= kMapSize ? axis - step : axis + step;
  }
  turtle.steps = cells - 1;
  return turtle;
}

// Scorer::scoreOf, as the driver scores, by walk length (path entries) and treasure count: in the
// lanes the driver's scorer takes, which are bytes on this map (lanes 0), or in 16-bit lanes, the
// widest the processor has (lanes 2) or the 16 of AVX2 (lanes 1). Items are path entries.
void BM_Score(benchmark::State& bench) {
  const turtles::Map map = mapWith(bench.range(1));
  const turtles::Turtle turtle = walkOf(bench.range(0));
  const std::int64_t lanes = bench.range(2);
  turtles::Scorer scorer(map, true, lanes != 1, lanes == 0);
  for (auto _ : bench) benchmark::DoNotOptimize(scorer.scoreOf(turtle));
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_Score)
    ->ArgNames({"walk", "treasures", "lanes"})
    ->ArgsProduct({{10, 100, 2000}, {10, 50, 200}, {0, 1, 2}});

// score(turtle, map, input), which sets up its tables on every call.
void BM_ScoreFunction(benchmark::State& bench) {
  const turtles::Map map = mapWith(bench.range(1));
  const turtles::Input input = inputWith(bench.range(1), 12);
  turtles::Turtle turtle = walkOf(bench.range(0));
  for (auto _ : bench) {
    turtles::score(turtle, map, input);
    benchmark::DoNotOptimize(turtle.score);
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_ScoreFunction)->ArgNames({"walk", "treasures"})->Args({100, 50})->Args({2000, 50});

// Selection on n scored turtles in population order, in space kept from one selection to the
// next as the driver keeps it; the population is rebuilt from a master copy outside the timing.
// Scores spread over a few hundred points around the mean, as in a run. Items are turtles.
void BM_Select(benchmark::State& bench) {
  const auto n = static_cast<std::size_t>(bench.range(0));
  turtles::Rand r = turtles::initRand(5);
  turtles::Population master;
  for (std::size_t k = 0; k < n; ++k) {
    auto turtle = std::make_shared<turtles::Turtle>();
    turtle->score = static_cast<std::int64_t>(turtles::next(r) % 401) - 100;
    master.push_back(turtle);
  }
  turtles::randomize(1);
  turtles::Selector selector;
  turtles::Population population;
  turtles::Population dropped;
  for (auto _ : bench) {
    bench.PauseTiming();
    population = master;
    dropped.clear();
    bench.ResumeTiming();
    selector.select(population, dropped);
    benchmark::DoNotOptimize(population.data());
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_Select)->Arg(100)->Arg(1000)->Arg(10000);

// One child by word width: its fresh genome, then a keep-or-copy draw per gene. Items are genes.
void BM_Mutate(benchmark::State& bench) {
  const turtles::Input input = inputWith(50, bench.range(0));
  turtles::randomize(1);
  const turtles::TurtleRef parent = turtles::genTurtle(input);
  for (auto _ : bench) {
    const turtles::TurtleRef child = turtles::mutate(parent, input);
    benchmark::DoNotOptimize(child.get());
  }
  bench.SetItemsProcessed(bench.iterations() *
                          static_cast<std::int64_t>(parent->instructions.size()));
}
BENCHMARK(BM_Mutate)->Arg(8)->Arg(12)->Arg(16)->Arg(17);

// One refill by word width and population: half the population survives and the other half
// is drawn anew, in at most 8 or 4 lanes or one child after another (lanes 0), the children's
// storage recycled as the driver does. Items are draws: a parent draw and two per gene for each
// child.
void BM_Refill(benchmark::State& bench) {
  const auto population = static_cast<std::size_t>(bench.range(1));
  turtles::Input input = inputWith(50, bench.range(0));
  input.population = static_cast<std::int64_t>(population);
  turtles::randomize(1);
  turtles::Population turtles;
  for (std::size_t k = 0; k < population / 2; ++k) turtles.push_back(turtles::genTurtle(input));
  const std::size_t survivors = turtles.size();
  turtles::Breeder breeder(input, turtles::InstructionSet::Anybit,
                           static_cast<std::size_t>(bench.range(2)));
  turtles::Population spare;
  for (auto _ : bench) {
    breeder.refill(turtles, population, spare);
    while (turtles.size() > survivors) {
      spare.push_back(std::move(turtles.back()));
      turtles.pop_back();
    }
  }
  const auto length = static_cast<std::int64_t>(turtles.front()->instructions.size());
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(population - survivors) *
                          (1 + 2 * length));
}
BENCHMARK(BM_Refill)
    ->ArgNames({"bits", "population", "lanes"})
    ->ArgsProduct({{8, 12, 16, 17}, {200, 1000}, {0, 4, 8}});

}  // namespace
