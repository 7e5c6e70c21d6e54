// The random source: one raw step, and each bounded draw that a run makes (treasures aside).
// Draws chain through the generator state, so every figure is a latency, as in the program.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "input_type.hpp"
#include "runtime/random.hpp"
#include "turtle.hpp"

namespace {

using turtles::state;

// One step of xoroshiro128+ on a local state.
void BM_Next(benchmark::State& bench) {
  turtles::Rand r = turtles::initRand(1);
  for (auto _ : bench) benchmark::DoNotOptimize(turtles::next(r));
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_Next);

// rand(max) with a signed bound from the global state: the gene draw (100) and a parent draw
// (a bound like the survivors of a population of 1000).
void BM_RandInt(benchmark::State& bench) {
  turtles::randomize(1);
  const std::int64_t max = bench.range(0);
  for (auto _ : bench) benchmark::DoNotOptimize(turtles::rand(max));
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_RandInt)->Arg(100)->Arg(499);

// The gene draw as mutation makes it, with the bound 100 fixed at compile time.
void BM_RandFixed100(benchmark::State& bench) {
  turtles::randomize(1);
  for (auto _ : bench) benchmark::DoNotOptimize(turtles::randFixed<100>(state));
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_RandFixed100);

// rand over 0 … 2^bits − 1, the genome word draw, through the general range form.
void BM_RandRange(benchmark::State& bench) {
  turtles::randomize(1);
  const std::int64_t top = (std::int64_t{1} << bench.range(0)) - 1;
  for (auto _ : bench) benchmark::DoNotOptimize(turtles::rand(std::int64_t{0}, top));
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_RandRange)->Arg(8)->Arg(12)->Arg(16)->Arg(32);

// The same draw with the bound's limit and mask worked out once, as a new genome draws it.
void BM_BoundedDraw(benchmark::State& bench) {
  turtles::randomize(1);
  const turtles::BoundedDraw draw((std::uint64_t{1} << bench.range(0)) - 1);
  for (auto _ : bench) benchmark::DoNotOptimize(draw(state));
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_BoundedDraw)->Arg(8)->Arg(12)->Arg(16)->Arg(32);

// rand(1.0), the selection draw.
void BM_RandFloat(benchmark::State& bench) {
  turtles::randomize(1);
  for (auto _ : bench) benchmark::DoNotOptimize(turtles::rand(1.0));
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_RandFloat);

// A whole new turtle by word width; items are genome words.
void BM_GenTurtle(benchmark::State& bench) {
  turtles::randomize(1);
  turtles::Input input{100, 50, 2000, 1000, "anybit", bench.range(0)};
  std::int64_t words = 0;
  for (auto _ : bench) {
    const turtles::TurtleRef turtle = turtles::genTurtle(input);
    words += static_cast<std::int64_t>(turtle->instructions.size());
    benchmark::DoNotOptimize(turtle.get());
  }
  bench.SetItemsProcessed(words);
}
BENCHMARK(BM_GenTurtle)->Arg(8)->Arg(12)->Arg(16)->Arg(17);

}  // namespace
