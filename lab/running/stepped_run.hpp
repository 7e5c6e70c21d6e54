// A run stepped from outside, some generations at a time, with a look at its population between
// them: the Python module's run. Each step may come from another thread, and several runs may
// step on several threads at once. The run keeps the turtles' ids and parents as the lab's
// history does, and writes no history file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoints/checkpoint.hpp"
#include "driver.hpp"
#include "history/history.hpp"
#include "outputs/recorders.hpp"
#include "outputs/records.hpp"
#include "runtime/failure.hpp"
#include "runtime/random.hpp"

namespace turtles::lab {

class SteppedRun {
 public:
  // Starts the run as turtles does for `seed` and `input`, whose text is `configuration` (before
  // any value set in its place), with `parameters`.
  SteppedRun(std::int64_t seed, const Input& input, std::string configuration,
             const EvolutionParameters& parameters = {});

  // The run that checkpoint() wrote, where it stood then. Raises ValueError, naming the bytes as
  // `what`, when they are not such a checkpoint.
  SteppedRun(std::string_view checkpoint, const std::string& what);

  // The run of a checkpoint that either this class or turtles-lab run wrote, read back whole.
  // A checkpoint of a lab run that kept no history gives a run without ids (hasIds() false); one
  // without the genome census starts the census afresh, which counts the same.
  explicit SteppedRun(const LoadedCheckpoint& checkpoint);
  SteppedRun(const SteppedRun&) = delete;
  SteppedRun& operator=(const SteppedRun&) = delete;

  // Asked between two generations of a step whether the step should end there; true ends it,
  // with the run at that generation and no statistics.
  using StopCheck = turtles::StopCheck;

  // Runs `count` generations (none when count is 0), recording the statistics of the last one
  // only, or fewer when `stop` says so. A failure ends the run, and every later step raises it
  // again; a negative count raises ValueError and runs nothing.
  void step(std::int64_t count, const StopCheck& stop = {});

  // Runs up to the next generation that `cadence` records, from the one the run stands at, so
  // that statistics() is that generation's; false, and nothing run, when there is none.
  bool stepToRecorded(const Cadence& cadence, const StopCheck& stop = {});

  // The generation that the next step runs.
  std::int64_t generation() const { return run_.generation(); }
  std::int64_t seed() const { return run_.seed(); }
  const Input& input() const { return run_.input(); }
  const EvolutionParameters& parameters() const { return run_.parameters(); }
  const Map& map() const { return run_.map(); }

  // The failure that ended the run, if one did.
  const std::optional<Failure>& failure() const { return ended_; }

  // The statistics of the last generation of the last step, or of the one whose population died
  // out; none before the first step, nor after a step that failed otherwise before its last
  // generation.
  const std::optional<StatisticsRow>& statistics() const { return statistics_; }

  // The values of that row by the columns of statisticsColumns(): the row's own, or, for a run
  // taken back from a checkpoint and not stepped since, the values that the checkpoint kept.
  std::optional<std::vector<StatisticsValue>> statisticsValues() const;

  // Whether a failure ended the run.
  bool ended() const { return ended_.has_value(); }

  // How the run stands: Running until a failure ends it, then Extinct for a population that died
  // out and Failed for any other.
  RunOutcome outcome() const { return run_.outcome(); }

  // The population that the next generation selects from, in population order, every turtle
  // run and scored: the run and score are the next generation's own, done ahead.
  const Population& scoredPopulation();

  // The id of a turtle of the population, and its parent's: those of turtles-lab's history for
  // the same run. A turtle keeps them when its genome is set.
  // Raises ValueError when the run has no ids.
  HistoryRecorder::Ids idsOf(const Turtle& turtle) const {
    checkHasIds();
    return history_->idsOf(turtle);
  }

  // Has every later step's statistics measure the diversity too, as turtles-lab run --diversity
  // does, in the phylogeny that the ids come from. Raises ValueError when the run has no ids.
  void measureDiversity();

  // Whether the run knows its turtles' ids: always but when it comes from a checkpoint of a lab
  // run that kept no history.
  bool hasIds() const { return history_.has_value(); }

  // The phylogeny as it stands, the living turtles and their ancestors, as the ALife standard's
  // CSV of turtles-lab run --phylogeny: the population is scored first, as scoredPopulation()
  // does, so that every living turtle has its score. Its `mutations` and `genome_hash` columns
  // are not kept here (a stepped run does not compare a child's genome with its parent's) and
  // are left out. Raises ValueError when the run has no ids.
  std::string phylogenyCsv();

  // A replay in memory: a run of the same state, its random source then seeded afresh from `seed`
  // as turtles seeds it, as turtles-lab replay forks a checkpoint of this run. This run is left
  // as it is.
  std::unique_ptr<SteppedRun> fork(std::int64_t seed);

  // The run's whole state between generations in the checkpoint format of turtles-lab; a run
  // made from it goes on as this one does. Raises the failure that ended the run, if one did.
  std::string checkpoint();

  // The same written to `path` as turtles-lab run writes its checkpoints (whole or not at all),
  // for turtles-lab resume or SteppedRun to go on from.
  void saveCheckpoint(const std::string& path);

  // Gives turtle `index` of the population the genome `words`, for the next generation to run.
  // Raises IndexDefect for an index outside the population and ValueError for words that are no
  // genome of the run's width.
  void setGenome(std::int64_t index, std::span<const std::int64_t> words);

 private:
  // The run's random state in this thread's random source while it lives.
  class RandomStateLease {
   public:
    explicit RandomStateLease(Rand& own) : own_(own), thread_(state) { state = own_; }
    ~RandomStateLease() {
      own_ = state;
      state = thread_;
    }
    RandomStateLease(const RandomStateLease&) = delete;
    RandomStateLease& operator=(const RandomStateLease&) = delete;

   private:
    Rand& own_;
    Rand thread_;
  };

  // Raises the failure that ended the run, if one did.
  void checkNotEnded() const;

  // Adds the recorders: the statistics, recording nothing until a step says what, and, unless
  // the run has no ids, the history, from the first population when the run is `fresh`, else to
  // be loaded.
  void addRecorders(bool fresh, bool with_history = true);

  // Raises ValueError unless the run knows its turtles' ids.
  void checkHasIds() const;

  RunState run_;
  std::string configuration_;
  Rand random_state_{};
  SharedStatistics shared_;
  std::optional<StatisticsRecorder> recorder_;
  std::optional<HistoryRecorder> history_;
  // The observers above whose state a checkpoint carries, as they were added.
  std::vector<CheckpointState*> states_;
  std::optional<StatisticsRow> statistics_;
  std::optional<std::vector<StatisticsValue>> kept_statistics_;  // from a checkpoint
  std::optional<Failure> ended_;
};

}  // namespace turtles::lab
