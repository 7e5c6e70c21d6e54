#include "stepped_run.hpp"

#include "listing.hpp"

namespace turtles::lab {

SteppedRun::SteppedRun(std::int64_t seed, const Input& input) {
  RandomStateLease lease(random_state_);
  run_ = startRun(seed, input);
  recorder_.emplace([this](const StatisticsRow& row) { statistics_ = row; }, Cadence{}, shared_,
                    run_);
  run_.observers.push_back(&*recorder_);
}

void SteppedRun::checkNotEnded() const {
  if (ended_) throw *ended_;
}

void SteppedRun::step(std::int64_t count) {
  checkNotEnded();
  if (count <= 0) return;
  statistics_.reset();
  const std::int64_t last = checkedSub(checkedAdd(run_.i, count), 1);
  // Only the last generation's statistics are kept, so only its are made.
  recorder_->setCadence(run_, Cadence{1, last, last, last});
  RandomStateLease lease(random_state_);
  try {
    while (run_.i <= last) stepGeneration(run_);
  } catch (const Failure& failure) {
    ended_ = failure;
    throw;
  }
}

bool SteppedRun::stepToRecorded(const Cadence& cadence) {
  checkNotEnded();
  const std::optional<std::int64_t> next = cadence.nextFrom(run_.i);
  if (!next) return false;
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
