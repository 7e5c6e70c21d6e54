/*
 * Drives a run a few generations at a time on behalf of a caller, who may look at the scored
 * population, replace genomes or take a checkpoint in between. A recorder keeps the statistics row
 * of the last generation stepped, and a history keeps ids and parents. Starting, restoring,
 * stepping and encoding each hold a lease on the object's own random state. A failure inside a
 * generation ends the run for good, and the public operations then throw it again.
 */
#include "stepped_run.hpp"

#include <utility>

#include "checked_json.hpp"
#include "checkpoint.hpp"
#include "listing.hpp"
#include "manifest.hpp"

namespace turtles::lab {

SteppedRun::SteppedRun(std::int64_t seed, const Input& input, std::string configuration)
    : configuration_(std::move(configuration)) {
  RandomStateLease lease(random_state_);
  run_ = startRun(seed, input);
  addRecorders(true);
}

SteppedRun::SteppedRun(std::string_view checkpoint, const std::string& what) {
  const LoadedCheckpoint loaded = decodeCheckpoint(checkpoint, what);
  {
    RandomStateLease lease(random_state_);
    run_ = restoreRun(loaded);
  }
  configuration_ = CheckedJson(loaded.run, what + "'s run")["configuration"].text();
  addRecorders(false);
  // The recorders must exist before their states can be restored, so addRecorders comes first,
  // with `fresh` false. checkpoint() lists the same two.
  CheckpointState* const states[] = {&*recorder_, &*history_};
  restoreObservers(loaded, run_, states);
  const auto counted = loaded.resume.find("runs_counted_from");
  if (counted == loaded.resume.end() || !counted->is_number_unsigned()) {
    raise(FailureKind::ValueError, what + " is not a checkpoint of a stepped run");
  }
  recorder_->countRunsFrom(counted->get<std::uint64_t>());
}

// The run keeps plain pointers to the two optionals' contents, and the callback captures `this`,
// so the object must stay at its address while the run is used.
void SteppedRun::addRecorders(bool fresh) {
  recorder_.emplace([this](const StatisticsRow& row) { statistics_ = row; }, Cadence{}, shared_,
                    run_);
  run_.observers.push_back(&*recorder_);
  // The ids and parents alone: the pruned phylogeny they come from, without its genomes, and no
  // file.
  HistoryOutputs ids_only;
  ids_only.genomes = false;
  history_.emplace(run_, ids_only, -1, fresh);
  run_.observers.push_back(&*history_);
}

std::string SteppedRun::checkpoint() {
  checkNotEnded();
  Manifest manifest;
  manifest.command_line = {"turtles.Run (the Python module)"};
  manifest.seed = run_.seed;
  manifest.input = run_.input;
  manifest.configuration = configuration_;
  manifest.treasures = getTreasures(run_.map);
  // run_.i is the next generation to run and, counting from 0, also the number of those done.
  manifest.generations_asked = run_.i;
  manifest.generations_done = run_.i;
  manifest.start_time = manifest.end_time = utcNow();
  CheckpointNotes notes;
  notes.configuration = configuration_;
  notes.manifest = manifestJson(manifest).dump();
  // The runs made ahead, between generations, count in the next generation's row.
  notes.resume = {{"runs_counted_from", recorder_->runsCountedFrom()}};
  CheckpointState* const states[] = {&*recorder_, &*history_};
  RandomStateLease lease(random_state_);
  return encodeCheckpoint(run_, notes, states);
}

void SteppedRun::checkNotEnded() const {
  if (ended_) throw *ended_;
}

void SteppedRun::step(std::int64_t count) {
  checkNotEnded();
  if (count <= 0) return;
  statistics_.reset();
  // With run_.i at 10 and a count of 5, `last` is 14 and generations 10 to 14 run. The checked
  // sums keep a huge count from wrapping round.
  const std::int64_t last = checkedSub(checkedAdd(run_.i, count), 1);
  // Only the last generation's statistics are kept, so only its are made.
  recorder_->setCadence(run_, Cadence{1, last, last, last});
  RandomStateLease lease(random_state_);
  try {
    while (run_.i <= last) stepGeneration(run_);
  } catch (const Failure& failure) {
    // The generation may have stopped halfway, so the failure is kept for checkNotEnded to throw
    // at every later call.
    ended_ = failure;
    throw;
  }
}

bool SteppedRun::stepToRecorded(const Cadence& cadence) {
  checkNotEnded();
  const std::optional<std::int64_t> next = cadence.nextFrom(run_.i);
  if (!next) return false;
  // The recorded generation itself is run too: from 18 with the next one at 20, three steps do 18,
  // 19 and 20.
  step(checkedAdd(checkedSub(*next, run_.i), 1));
  return true;
}

const Population& SteppedRun::scoredPopulation() {
  checkNotEnded();
  runAndScore(run_);
  return run_.turtles;
}

void SteppedRun::setGenome(std::int64_t index, std::span<const std::int64_t> words) {
  checkNotEnded();
  Turtle& turtle = *run_.turtles[checkedIndex(index, run_.turtles.size())];
  turtle.setGenome(Genome(run_.input.bits, genomeOfWords(words, run_.input.bits)));
  recorder_->genomeChanged(turtle);
}

}  // namespace turtles::lab
