#include "run.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config.hpp"
#include "driver.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

struct RunOptions {
  std::int64_t generations = 0;
  std::optional<std::int64_t> seed;
  std::string config = "input.json";
};

void runCommand(const RunOptions& options) {
  const std::int64_t seed = options.seed ? *options.seed : clockSeed();
  const Input input = loadInput(options.config);
  RunState run = startRun(seed, input, nullptr);
  for (std::int64_t g = 0; g < options.generations; ++g) {
    runAndScore(run);
    selectAndRefill(run, g);
  }
}

}  // namespace

void addRunCommand(CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand("run", "Run generations 0 to G-1 without pauses.");
  run->add_option("--generations", options->generations, "Generations to run")->required();
  run->add_option("--config", options->config, "The configuration file")->capture_default_str();
  run->callback([options] { runCommand(*options); });
}

}  // namespace turtles::lab
