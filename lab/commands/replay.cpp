/*
 * Carries the run of a checkpoint on as a fork with its own random stream and its own output
 * files. Outputs, threads and stop rules come from the command line, while the checkpoint supplies
 * the population, the map, the configuration and the default number of generations. replayCommand
 * first compares the file names, then restores and reseeds the run, then checks the generation
 * count, and opens the outputs only after that, so a replay refused by these checks has opened
 * none of them.
 */
#include "commands/replay.hpp"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "checkpoints/manifest.hpp"
#include "checkpoints/restore.hpp"
#include "commands/run.hpp"
#include "config.hpp"
#include "options/integer_option.hpp"
#include "outputs/checked_json.hpp"
#include "running/stop_request.hpp"
#include "runtime/failure.hpp"
#include "runtime/random.hpp"

namespace turtles::lab {

namespace {

struct ReplayOptions {
  std::string checkpoint;
  std::string seed;
  std::int64_t generations = 0;  // 0 for the original run's
};

// The files of the run that the checkpoint holds, which a fork must leave as they are: its
// outputs, its manifest and the checkpoint itself. Standard output is no one's.
std::vector<std::pair<std::string, std::string>> originalFiles(const LoadedCheckpoint& checkpoint,
                                                               const RunOptions& original) {
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back("the checkpoint replayed", checkpoint.path);
  // The --checkpoint entry is skipped because the checkpoint already stands in the list under the
  // path it was read from; a second entry for the same file would make the list clash with itself.
  for (const auto& [option, path] : filesOf(original)) {
    if (path.empty() || path == "-" || option == "--checkpoint") continue;
    files.emplace_back("the replayed run's " + option, path);
  }
  return files;
}

void replayCommand(const ReplayOptions& replay, const RunOptions& asked,
                   const std::vector<std::string>& command_line) {
  armStopRequests();
  const LoadedCheckpoint checkpoint = readCheckpoint(replay.checkpoint);
  const CheckedJson notes(checkpoint.resume, checkpoint.path + "'s resume");
  const RunOptions original = optionsFrom(notes["options"]);
  RunOptions options = asked;
  std::vector<std::pair<std::string, std::string>> files = originalFiles(checkpoint, original);
  // The old and new files go into one list, so a new output is compared with the original run's
  // files as well as with the other new ones.
  for (auto& file : filesOf(options)) files.push_back(std::move(file));
  checkDistinctFiles(files, "");

  const std::int64_t seed = parseSeed(replay.seed);
  RunState run = forkRun(checkpoint, seed);
  const std::int64_t done = run.generation();
  options.generations = replay.generations != 0 ? replay.generations : original.generations;
  // An equal count is refused too, as it leaves nothing to run. With 500 generations done, G must
  // be at least 501, so the checkpoint of a finished run needs --generations even though the
  // option has a default.
  if (options.generations <= done) {
    throw CLI::ValidationError("--generations",
                               checkpoint.path + " holds " + std::to_string(done) +
                                   " generations done: a replay runs to more, not to " +
                                   std::to_string(options.generations));
  }
  Manifest manifest;
  manifest.command_line = command_line;
  manifest.start_time = utcNow();
  manifest.seed = run.seed();
  // forkRun gives the new seed to randomize and not to the run, so it is noted here, apart from
  // manifest.seed, which is taken from the run.
  manifest.start = nlohmann::ordered_json{
      {"replay_of", absolutePath(checkpoint.path)}, {"from_generation", done}, {"seed", seed}};
  manifest.input = run.input();
  manifest.parameters = run.parameters();
  manifest.configuration =
      CheckedJson(checkpoint.run, checkpoint.path + "'s run")["configuration"].text();
  manifest.treasures = getTreasures(run.map());
  RunOutputs outputs = openOutputs(options);
  // A resume passes its checkpoint as the last argument; a fork passes none, since its outputs are
  // new files.
  recordRun(options, run, outputs, manifest, nullptr);
}

}  // namespace

RunState forkRun(const LoadedCheckpoint& checkpoint, std::int64_t seed) {
  RunState run = restoreRun(checkpoint);
  // Seeding has to follow the restore, so that the fresh stream replaces the checkpoint's random
  // state and not the other way round.
  randomize(seed);
  return run;
}

void addReplayCommand(CLI::App& app, const std::vector<std::string>& command_line) {
  // The options are bound to these fields and the callback runs during parsing, after this
  // function has returned; the shared pointers copied into the callback keep the fields alive
  // until then.
  auto replay = std::make_shared<ReplayOptions>();
  auto options = std::make_shared<RunOptions>();
  CLI::App* command = app.add_subcommand(
      "replay",
      "Go on from a checkpoint's population with a fresh random stream, into new outputs.");
  command->add_option("checkpoint", replay->checkpoint, "A checkpoint that run --checkpoint wrote")
      ->required()
      ->type_name("FILE");
  command
      ->add_option("--seed", replay->seed,
                   "The seed of the fork's random stream, as turtles takes a seed")
      ->required()
      ->type_name("N")
      ->check(seedValidator());
  command
      ->add_option("--generations", replay->generations,
                   "Run to generation G-1 (default: the G of the checkpoint's run)")
      ->type_name("G")
      ->transform(atLeastOne());
  addThreadsOption(*command, options->threads);
  addRecordingOptions(*command, options);
  addStopRuleOptions(*command, options->stop_rules);
  command->footer(
      "The fork starts at the generation the checkpoint holds, with its population, its map\n"
      "and its observers' history, and draws from then on from a random source seeded with N\n"
      "as turtles seeds it at start-up: the same checkpoint and seed make the same fork, on any\n"
      "number of threads. Its outputs are new files, never those of the run the checkpoint\n"
      "holds (nor the checkpoint); its statistics start at that generation, and its manifest's\n"
      "\"start\" names the checkpoint, the generation and the seed. A replay's own checkpoint\n"
      "goes on with turtles-lab resume. Exit status as for run.\n");
  command->callback(
      [replay, options, command_line] { replayCommand(*replay, *options, command_line); });
}

}  // namespace turtles::lab
