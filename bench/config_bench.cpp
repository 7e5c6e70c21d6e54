// Reading a configuration: a small one, and one of about 10 MB whose ignored member is an array of
// zeros, parsed as loading parses it (keeping the six fields) and parsed keeping the whole tree.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "config.hpp"
#include "json.hpp"

namespace {

// A valid configuration with an ignored array of `zeros` zeros.
std::string configurationWith(std::int64_t zeros) {
  std::string text = R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200, )"
                     R"("instruction_set": "anybit", "bits": 8, "ignored": [)";
  for (std::int64_t i = 0; i < zeros; ++i) text += "0,";
  return text + "0]}";
}

void BM_ParseInput(benchmark::State& bench) {
  const std::string text = configurationWith(bench.range(0));
  for (auto _ : bench) benchmark::DoNotOptimize(turtles::parseInput(text));
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseInput)->Arg(0)->Arg(5000000);

void BM_ParseWholeTree(benchmark::State& bench) {
  const std::string text = configurationWith(bench.range(0));
  for (auto _ : bench) benchmark::DoNotOptimize(turtles::parseJson(text, "input"));
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseWholeTree)->Arg(0)->Arg(5000000);

}  // namespace
