#include "running/stepped_run.hpp"

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "checkpoints/checkpoint.hpp"
#include "checkpoints/manifest.hpp"
#include "checkpoints/restore.hpp"
#include "commands/listing.hpp"
#include "commands/run.hpp"
#include "outputs/checked_json.hpp"
#include "running/stop_rules.hpp"
#include "runtime/random.hpp"

namespace turtles::lab {

namespace {

// The last statistics of a run, kept in its checkpoint by column name, so that a run taken back
// shows them until it steps.
nlohmann::json statisticsJson(const std::vector<StatisticsValue>& values) {
  nlohmann::json row = nlohmann::json::object();
  const std::span<const StatisticsColumn> columns = statisticsColumns();
  for (std::size_t k = 0; k < columns.size(); ++k) {
    std::visit([&](auto value) { row[std::string(columns[k].name)] = value; }, values[k]);
  }
  return row;
}

std::vector<StatisticsValue> statisticsValuesOf(const nlohmann::json& row,
                                                const std::string& path) {
  std::vector<StatisticsValue> values;
  for (const StatisticsColumn& column : statisticsColumns()) {
    const std::string name(column.name);
    const auto found = row.find(name);
    // Each column keeps the kind that the table gives it.
    const bool count = std::holds_alternative<std::int64_t>(column.value(StatisticsRow{}));
    if (found == row.end() || !(count ? found->is_number_integer() : found->is_number())) {
      raise(FailureKind::ValueError, path + " is corrupt: its statistics have no " + name);
    }
    if (count) {
      values.emplace_back(found->get<std::int64_t>());
    } else {
      values.emplace_back(found->get<double>());
    }
  }
  return values;
}

}  // namespace

SteppedRun::SteppedRun(std::int64_t seed, const Input& input, std::string configuration,
                       const EvolutionParameters& parameters)
    : configuration_(std::move(configuration)) {
  RandomStateLease lease(random_state_);
  run_ = startRun(seed, input, parameters);
  addRecorders(true);
}

SteppedRun::SteppedRun(std::string_view checkpoint, const std::string& what)
    : SteppedRun(decodeCheckpoint(checkpoint, what)) {}

SteppedRun::SteppedRun(const LoadedCheckpoint& loaded) {
  {
    RandomStateLease lease(random_state_);
    run_ = restoreRun(loaded);
  }
  configuration_ = CheckedJson(loaded.run, loaded.path + "'s run")["configuration"].text();
  const bool with_history = loaded.observers.contains(std::string(HistoryRecorder::kSection));
  addRecorders(false, with_history);
  // The module applies no stop rule: a lab run's stagnation count is left behind.
  const std::string census[] = {std::string(StatisticsRecorder::kSection),
                                std::string(StagnationRule::kSection)};
  restoreObservers(loaded, run_, states_, census);
  // The runs made ahead, between generations, count in the next generation's row; a lab run makes
  // none.
  const auto counted = loaded.resume.find("runs_counted_from");
  if (counted == loaded.resume.end()) {
    recorder_->countRunsFrom(run_.work().runs);
  } else if (counted->is_number_unsigned() && counted->get<std::uint64_t>() <= run_.work().runs) {
    recorder_->countRunsFrom(counted->get<std::uint64_t>());
  } else {
    raise(FailureKind::ValueError, loaded.path + " is corrupt: its runs_counted_from is wrong");
  }
  const auto kept = loaded.resume.find("statistics");
  if (kept != loaded.resume.end() && !kept->is_null()) {
    kept_statistics_ = statisticsValuesOf(*kept, loaded.path);
  }
}

std::unique_ptr<SteppedRun> SteppedRun::fork(std::int64_t seed) {
  auto forked = std::make_unique<SteppedRun>(std::string_view(checkpoint()), "the run forked");
  RandomStateLease lease(forked->random_state_);
  randomize(seed);
  return forked;
}

void SteppedRun::addRecorders(bool fresh, bool with_history) {
  // A step runs on its calling thread, and other runs may step in the same process meanwhile.
  recorder_.emplace([this](const StatisticsRow& row) { statistics_ = row; }, Cadence{}, shared_,
                    run_, threadCpuSeconds);
  run_.addObserver(&*recorder_);
  states_.push_back(&*recorder_);
  if (!with_history) return;
  // The ids and parents alone: the pruned phylogeny they come from, without its genomes, and no
  // file.
  HistoryOutputs ids_only;
  ids_only.genomes = false;
  history_.emplace(run_, ids_only, -1, fresh);
  run_.addObserver(&*history_);
  states_.push_back(&*history_);
}

void SteppedRun::measureDiversity() {
  checkHasIds();
  recorder_->measureDiversity(
      [this](const Population& turtles) { return history_->diversityOf(turtles); });
}

std::string SteppedRun::checkpoint() {
  checkNotEnded();
  Manifest manifest;
  manifest.command_line = {"turtles.Run (the Python module)"};
  manifest.seed = run_.seed();
  manifest.input = run_.input();
  manifest.parameters = run_.parameters();
  manifest.configuration = configuration_;
  manifest.treasures = getTreasures(run_.map());
  manifest.generations_asked = run_.generation();
  manifest.generations_done = run_.generation();
  manifest.start_time = manifest.end_time = utcNow();
  CheckpointNotes notes;
  notes.configuration = configuration_;
  notes.manifest = manifestJson(manifest).dump();
  // What turtles-lab resume goes on with: a run of the generations done so far, which
  // --generations extends, without outputs, since a stepped run has none.
  RunOptions options;
  options.generations = run_.generation();
  notes.resume = {{"options", optionsJson(options)},
                  {"outputs", nlohmann::json::array()},
                  {"runs_counted_from", recorder_->runsCountedFrom()},
                  {"statistics", nullptr}};
  if (const auto values = statisticsValues()) notes.resume["statistics"] = statisticsJson(*values);
  RandomStateLease lease(random_state_);
  return encodeCheckpoint(run_, notes, states_);
}

void SteppedRun::saveCheckpoint(const std::string& path) {
  const std::string bytes = checkpoint();
  // Claimed, then written, as a lab run's: a link followed, a device refused, the file locked.
  ReplacedFile file(path, ReplacedFile::Kind::Checkpoint);
  file.write(bytes);
}

std::optional<std::vector<StatisticsValue>> SteppedRun::statisticsValues() const {
  if (!statistics_) return kept_statistics_;
  std::vector<StatisticsValue> values;
  for (const StatisticsColumn& column : statisticsColumns())
    values.push_back(column.value(*statistics_));
  return values;
}

void SteppedRun::checkHasIds() const {
  if (!history_) {
    raise(FailureKind::ValueError,
          "this run's turtles have no ids: it comes from the checkpoint of a turtles-lab run that "
          "kept no history (run it with --phylogeny, --lineage or --population to keep one)");
  }
}

std::string SteppedRun::phylogenyCsv() {
  checkHasIds();
  return history_->phylogenyCsv(scoredPopulation());
}

void SteppedRun::checkNotEnded() const {
  if (ended_) throw *ended_;
}

void SteppedRun::step(std::int64_t count, const StopCheck& stop) {
  if (count < 0) {
    raise(FailureKind::ValueError,
          "a step runs 0 or more generations, not " + std::to_string(count));
  }
  checkNotEnded();
  if (count == 0) return;
  statistics_.reset();
  kept_statistics_.reset();
  const std::int64_t last = checkedSub(checkedAdd(run_.generation(), count), 1);
  // Only the last generation's statistics are kept, so only its are made.
  recorder_->setCadence(run_, Cadence{1, last, last, last});
  RandomStateLease lease(random_state_);
  // Asked between two generations of the step, not before its first.
  bool first = true;
  const auto between = [&first, &stop] { return !std::exchange(first, false) && stop && stop(); };
  try {
    stepGenerations(run_, last, between);
  } catch (const Failure& failure) {
    ended_ = failure;
    run_.end(run_.generation(), RunOutcome::Failed);
    throw;
  }
}

bool SteppedRun::stepToRecorded(const Cadence& cadence, const StopCheck& stop) {
  checkNotEnded();
  const std::optional<std::int64_t> next = cadence.nextFrom(run_.generation());
  if (!next) return false;
  step(checkedAdd(checkedSub(*next, run_.generation()), 1), stop);
  return true;
}

const Population& SteppedRun::scoredPopulation() {
  checkNotEnded();
  runAndScore(run_);
  return run_.turtles();
}

void SteppedRun::setGenome(std::int64_t index, std::span<const std::int64_t> words) {
  checkNotEnded();
  Turtle& turtle = *run_.turtles()[checkedIndex(index, run_.turtles().size())];
  turtle.setGenome(Genome(run_.input().bits, genomeOfWords(words, run_.input().bits)));
  recorder_->genomeChanged(turtle);
}

}  // namespace turtles::lab
