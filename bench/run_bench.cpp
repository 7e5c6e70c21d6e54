// Running turtles, per executed instruction, on genomes from a real evolved population; and the
// benchmark program's main, since these benchmarks are made per configuration at start.
//
//   turtles_bench [--config=FILE]... [--evolve=G] [--seed=S] [benchmark flags]
//
// For each configuration file (the medium one, built in, when none is given) the population is
// evolved from seed S (42) for G generations (100) without reports, and its turtles, unrun,
// give the genomes of Run/NAME, RunAndScore/NAME, Interpret/NAME and Execute/NAME, where NAME is
// the file's base name without ".json".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bare.hpp"
#include "config.hpp"
#include "driver.hpp"
#include "instruction_sets/any_bit.hpp"
#include "runner.hpp"
#include "runtime/failure.hpp"
#include "score.hpp"
#include "turtle.hpp"

namespace {

struct Options {
  std::int64_t seed = 42;
  std::int64_t generations = 100;
};

// A population evolved on one configuration, made on first use.
class Evolved {
 public:
  Evolved(std::string name, turtles::Input input, Options options)
      : name_(std::move(name)), input_(std::move(input)), options_(options) {}

  const std::string& name() const { return name_; }
  const turtles::Input& input() const { return input_; }

  // The map, and copies of the turtles as the last refill left them: survivors and new
  // children alike, none of them run on this copy.
  const turtles::Map& map() { return made().map; }
  std::vector<turtles::Turtle>& turtles() { return made().turtles; }

 private:
  struct Made {
    turtles::Map map;
    std::vector<turtles::Turtle> turtles;
  };

  Made& made() {
    if (!made_) {
      turtles::RunState run = turtles::startRun(options_.seed, input_);
      for (std::int64_t g = 0; g < options_.generations; ++g) turtles::generation(run, g);
      made_ = std::make_unique<Made>();
      made_->map = run.map();
      for (const turtles::TurtleRef& turtle : run.turtles()) {
        made_->turtles.push_back(*turtle);
        made_->turtles.back().evaluated = false;
      }
    }
    return *made_;
  }

  std::string name_;
  turtles::Input input_;
  Options options_;
  std::unique_ptr<Made> made_;
};

// The instructions a run executed: a run that ended early also executed the step it did not
// count.
std::int64_t executed(const turtles::Turtle& turtle, std::int64_t lifetime) {
  return turtle.steps + (turtle.steps < lifetime ? 1 : 0);
}

void reportInstructions(benchmark::State& bench, std::int64_t instructions) {
  bench.SetItemsProcessed(instructions);
  // Seconds per executed instruction.
  bench.counters["per_instruction"] = benchmark::Counter(
      static_cast<double>(instructions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runner::run, as the driver runs: the interpreter, the path and the treasures, the genome's
// restore. One iteration runs the whole population.
void runPopulation(benchmark::State& bench, Evolved* evolved) {
  const std::int64_t lifetime = evolved->input().lifetime;
  turtles::Runner runner(evolved->map(), evolved->input(), turtles::InstructionSet::Anybit);
  std::int64_t instructions = 0;
  for (auto _ : bench) {
    for (turtles::Turtle& turtle : evolved->turtles()) {
      runner.run(turtle);
      instructions += executed(turtle, lifetime);
    }
  }
  reportInstructions(bench, instructions);
}

// The same, each run followed by its score.
void runAndScorePopulation(benchmark::State& bench, Evolved* evolved) {
  const std::int64_t lifetime = evolved->input().lifetime;
  turtles::Runner runner(evolved->map(), evolved->input(), turtles::InstructionSet::Anybit);
  turtles::Scorer scorer(evolved->map());
  std::int64_t instructions = 0;
  for (auto _ : bench) {
    for (turtles::Turtle& turtle : evolved->turtles()) {
      runner.run(turtle);
      turtle.score = scorer.scoreOf(turtle);
      instructions += executed(turtle, lifetime);
    }
  }
  reportInstructions(bench, instructions);
}

// The bare interpreter: the same number of instructions per turtle as its run, with no path,
// no treasures and no undo log; a scratch copy of the genome takes the writes.
void interpretPopulation(benchmark::State& bench, Evolved* evolved) {
  const turtles::Input& input = evolved->input();
  const turtles::AnybitGeometry geometry = turtles::anybitGeometry(input.bits);
  std::vector<std::int64_t> counts;
  {
    turtles::Runner runner(evolved->map(), input, turtles::InstructionSet::Anybit);
    for (turtles::Turtle& turtle : evolved->turtles()) {
      runner.run(turtle);
      counts.push_back(executed(turtle, input.lifetime));
    }
  }
  turtles::Genome genome;
  std::int64_t instructions = 0;
  for (auto _ : bench) {
    for (std::size_t k = 0; k < counts.size(); ++k) {
      genome = evolved->turtles()[k].instructions;
      const turtles::bench::BareRun bare = genome.visit([&](auto words) {
        return turtles::bench::interpretBare(words.data(), geometry, input.size, counts[k]);
      });
      benchmark::DoNotOptimize(bare);
    }
    for (const std::int64_t count : counts) instructions += count;
  }
  reportInstructions(bench, instructions);
}

// execute(turtle, map, input), which sets up its run context on every call.
void executePopulation(benchmark::State& bench, Evolved* evolved) {
  const std::int64_t lifetime = evolved->input().lifetime;
  std::int64_t instructions = 0;
  for (auto _ : bench) {
    for (turtles::Turtle& turtle : evolved->turtles()) {
      turtles::execute(turtle, evolved->map(), evolved->input());
      instructions += executed(turtle, lifetime);
    }
  }
  reportInstructions(bench, instructions);
}

std::string baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.ends_with(".json")) path.remove_suffix(5);
  return std::string(path);
}

void registerPopulation(Evolved* evolved) {
  const std::string& name = evolved->name();
  benchmark::RegisterBenchmark(("Run/" + name).c_str(), runPopulation, evolved);
  benchmark::RegisterBenchmark(("RunAndScore/" + name).c_str(), runAndScorePopulation, evolved);
  benchmark::RegisterBenchmark(("Interpret/" + name).c_str(), interpretPopulation, evolved);
  benchmark::RegisterBenchmark(("Execute/" + name).c_str(), executePopulation, evolved);
}

std::int64_t parseNumber(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  if (end == copy.c_str() || *end != '\0') {
    std::fprintf(stderr, "turtles_bench: not a number: %s\n", copy.c_str());
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> configs;
  std::vector<char*> rest{argv[0]};
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg.starts_with("--config=")) {
      configs.emplace_back(arg.substr(9));
    } else if (arg.starts_with("--evolve=")) {
      options.generations = parseNumber(arg.substr(9));
    } else if (arg.starts_with("--seed=")) {
      options.seed = parseNumber(arg.substr(7));
    } else {
      rest.push_back(argv[k]);
    }
  }

  std::vector<std::unique_ptr<Evolved>> populations;
  try {
    if (configs.empty()) {
      populations.push_back(std::make_unique<Evolved>(
          "medium", turtles::Input{100, 50, 2000, 1000, "anybit", 12}, options));
    }
    for (const std::string& config : configs) {
      populations.push_back(
          std::make_unique<Evolved>(baseName(config), turtles::loadInput(config), options));
    }
    for (const auto& evolved : populations) registerPopulation(evolved.get());

    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const turtles::Failure& failure) {
    std::fprintf(stderr, "turtles_bench: %s [%s]\n", failure.message().c_str(),
                 std::string(turtles::failureKindName(failure.kind())).c_str());
    return 1;
  }
  return 0;
}
