#include "checkpoints/restore.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checkpoints/byte_codec.hpp"
#include "config.hpp"
#include "instruction_sets/any_bit.hpp"
#include "options/settings.hpp"
#include "outputs/checked_json.hpp"
#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "work_counts.hpp"

namespace turtles::lab {

namespace {

// The population of the checkpoint, its evaluated turtles run again on the restored map.
void restorePopulation(RunState& run, const LoadedCheckpoint& checkpoint) {
  ByteReader in(checkpoint.population, checkpoint.path + "'s population");
  const std::uint64_t count = in.u64();
  if (count != static_cast<std::uint64_t>(run.input().population)) {
    in.fail("has " + std::to_string(count) + " turtles, not the configuration's " +
            std::to_string(run.input().population));
  }
  const std::size_t word_bytes = Genome::bytesPerWord(run.input().bits);
  const std::uint64_t word_limit = std::uint64_t{1} << run.input().bits;
  const auto genome_length = static_cast<std::uint64_t>(anybitGeometry(run.input().bits).length);
  std::vector<std::uint64_t> parents;
  run.turtles().clear();
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint8_t evaluated = in.u8();
    parents.push_back(in.u64());
    const std::uint64_t length = in.u64();
    if (evaluated > 1 || parents.back() > count) {
      in.fail("is corrupt at turtle " + std::to_string(k));
    }
    // Every genome of a run has the configuration's length, which its runs count on.
    if (length != genome_length) {
      in.fail("has a genome of " + std::to_string(length) + " words at turtle " +
              std::to_string(k) + ", where the configuration's genomes have " +
              std::to_string(genome_length));
    }
    const std::string_view words = in.raw(length * word_bytes);
    Genome genome;
    genome.resize(run.input().bits, length);
    const bool in_range = genome.visit([&words, word_limit](auto span) {
      std::memcpy(span.data(), words.data(), span.size_bytes());
      for (const auto word : span) {
        if (word >= word_limit) return false;
      }
      return true;
    });
    if (!in_range)
      in.fail("has a word too wide for the configuration at turtle " + std::to_string(k));
    auto turtle = std::make_shared<Turtle>();
    turtle->setGenome(std::move(genome));
    if (evaluated == 1) {
      // A run depends on nothing but the genome, the map and the configuration: running it again
      // gives the results the run had, and it is not counted as a run of the run.
      run.runner().run(*turtle);
      turtle->score = run.scorer().scoreOf(*turtle);
      turtle->evaluated = true;
    }
    run.turtles().push_back(std::move(turtle));
  }
  in.expectEnd();
  for (std::size_t k = 0; k < run.turtles().size(); ++k) {
    if (parents[k] != 0) run.turtles()[k]->parent = run.turtles()[parents[k] - 1];
  }
}

}  // namespace

RunState restoreRun(const LoadedCheckpoint& checkpoint) {
  const CheckedJson state(checkpoint.run, checkpoint.path + "'s run");
  const std::string configuration = state["configuration"].text();
  const std::int64_t seed = state["seed"].integer();
  // A checkpoint from before --set keeps the file's text alone, and the rules' parameters.
  const EvolutionParameters parameters =
      state.has("parameters") ? parametersFrom(state["parameters"]) : EvolutionParameters{};
  RunState run;
  try {
    run = prepareRun(seed,
                     parseInput(state.has("input") ? state["input"].value().dump() : configuration),
                     parameters);
  } catch (const Failure& failure) {
    // Memory that the run cannot have is no fault of the file.
    if (failure.kind() == FailureKind::MemoryError) throw;
    // The configuration's own message, as turtles gives it, and the file it came from: whatever
    // is wrong with it, the checkpoint is what holds it.
    raise(FailureKind::ValueError,
          checkpoint.path + "'s run is corrupt: its configuration: " + failure.message());
  }
  // Treasures that a scheduled change moved lie where that change's seed lays them out.
  if (state.has("map_seed")) run.moveTreasures(state["map_seed"].integer());
  std::vector<std::vector<std::int64_t>> treasures;
  for (const Location& treasure : getTreasures(run.map())) {
    treasures.push_back({treasure.x, treasure.y});
  }
  const CheckedJson recorded = state["treasures"];
  bool same = recorded.size() == treasures.size();
  for (std::size_t k = 0; same && k < treasures.size(); ++k) {
    same = recorded[k].size() == 2 && recorded[k][std::size_t{0}].integer() == treasures[k][0] &&
           recorded[k][1].integer() == treasures[k][1];
  }
  if (!same) {
    raise(FailureKind::ValueError,
          checkpoint.path +
              " records a map other than the one its seed (or map seed) and configuration make");
  }
  restorePopulation(run, checkpoint);
  const CheckedJson work = state["work"];
  for (const WorkCount& entry : kWorkCounts) {
    run.work().*entry.count = work[entry.name].unsignedInteger();
  }
  // Generations are counted in 64 bits with room for one more.
  run.setGeneration(
      state["generations_done"].integer(0, std::numeric_limits<std::int64_t>::max() - 1));
  const CheckedJson random = state["random_state"];
  if (random.size() != 2) random.fail("is not two numbers");
  const Rand restored{random[std::size_t{0}].unsignedInteger(), random[1].unsignedInteger()};
  if (restored.s0 == 0 && restored.s1 == 0) random.fail("is no state of the random source");
  turtles::state = restored;
  run.startReportClock();
  return run;
}

void restoreObservers(const LoadedCheckpoint& checkpoint, const RunState& run,
                      std::span<CheckpointState* const> observers,
                      std::span<const std::string> caches) {
  std::set<std::string> claimed(caches.begin(), caches.end());
  for (CheckpointState* observer : observers) {
    const std::string name = observer->checkpointSection();
    const auto found = checkpoint.observers.find(name);
    if (found == checkpoint.observers.end() && claimed.contains(name)) continue;
    if (found == checkpoint.observers.end()) {
      raise(FailureKind::ValueError,
            checkpoint.path + " has no state of the observer " + name + " that the run needs");
    }
    try {
      observer->loadState(run, found->second);
    } catch (const Failure& failure) {
      if (failure.kind() != FailureKind::ValueError) throw;
      // The observer knows what is wrong; the reader is told in which file.
      raise(FailureKind::ValueError,
            checkpoint.path + "'s state of the observer " + name + ": " + failure.message());
    }
    claimed.insert(name);
  }
  for (const auto& [name, payload] : checkpoint.observers) {
    if (!claimed.contains(name)) {
      raise(FailureKind::ValueError, checkpoint.path + " holds state of an observer " + name +
                                         " that this turtles-lab does not have");
    }
  }
}

}  // namespace turtles::lab
