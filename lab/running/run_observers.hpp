// The observers by which turtles-lab run and resume follow the run loop: the outputs' rows
// written whole a generation at a time, the progress bar, the checkpoints and the manifest. Each
// is registered once by recordRun, after the recorders that build the rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "checkpoints/checkpoint.hpp"
#include "checkpoints/manifest.hpp"
#include "observer.hpp"
#include "options/run_options.hpp"
#include "outputs/run_outputs.hpp"
#include "running/progress.hpp"

namespace turtles::lab {

// Writes the rows that the recorders built once each generation is done, and those of the
// generation whose population died out, which the record keeps whole.
class OutputsObserver : public GenerationObserver {
 public:
  // `first` is the generation that the run goes on from.
  OutputsObserver(RunOutputs& outputs, std::int64_t first, std::int64_t last)
      : outputs_(outputs), last_(last), written_(first) {}
  void finished(RunState& run, std::int64_t g) override;
  void ended(const RunState& run, std::int64_t g, RunOutcome outcome) override;

  // Whether the population died out and its last generation's rows are written.
  bool diedOut() const { return died_out_; }

  // The generations whose rows are written: those that the files hold.
  std::int64_t written() const { return written_; }

 private:
  RunOutputs& outputs_;
  std::int64_t last_;
  std::int64_t written_;
  bool died_out_ = false;
};

// The progress bar on a terminal: redrawn as generations are done, left in place when the run
// completes, erased when it ends otherwise.
class ProgressObserver : public GenerationObserver {
 public:
  explicit ProgressObserver(std::int64_t total) : bar_(total) {}
  void finished(RunState& run, std::int64_t g) override;
  void ended(const RunState& run, std::int64_t g, RunOutcome outcome) override;

 private:
  ProgressBar bar_;
};

// When the next checkpoint is due: every K generations; or by the clock, the first after the
// run's first generation and the next ones after an interval that doubles from a second up to S
// seconds of wall time, so that a run killed early has a checkpoint to go on from and a long one
// writes no more of them than S asks.
class CheckpointSchedule {
 public:
  explicit CheckpointSchedule(const RunOptions& options)
      : every_(options.checkpoint_every),
        period_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options.checkpoint_seconds))),
        interval_(std::min<Clock::duration>(std::chrono::seconds(1), period_)),
        last_(Clock::now()) {}

  // Whether a checkpoint is due once `done` generations are done.
  bool due(std::int64_t done) const {
    if (every_ > 0) return done % every_ == 0;
    return !taken_any_ || Clock::now() - last_ >= interval_;
  }
  void taken() {
    last_ = Clock::now();
    if (taken_any_) interval_ = std::min(2 * interval_, period_);
    taken_any_ = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::int64_t every_;
  Clock::duration period_;
  Clock::duration interval_;
  Clock::time_point last_;
  bool taken_any_ = false;
};

// The checkpoints: on the schedule that the options ask for while the run goes, and at its end
// (whatever ended it but a failure), from which a stopped run goes on and a finished one is
// extended. The manifest that a checkpoint holds is noted as it stands then.
class CheckpointObserver : public GenerationObserver {
 public:
  CheckpointObserver(const RunOptions& options, RunOutputs& outputs, Manifest& manifest,
                     std::span<CheckpointState* const> states, std::int64_t first);
  void finished(RunState& run, std::int64_t g) override;
  void ended(const RunState& run, std::int64_t g, RunOutcome outcome) override;

  // The generations done at the last checkpoint written, 0 before any.
  std::int64_t lastTaken() const { return last_taken_; }

 private:
  void take(const RunState& run);

  const RunOptions& options_;
  RunOutputs& outputs_;
  Manifest& manifest_;
  std::span<CheckpointState* const> states_;
  std::int64_t first_;
  CheckpointSchedule schedule_;
  std::int64_t last_taken_ = 0;
};

// The manifest: written again after every checkpoint, as the checkpoint noted it, and at the
// end, with the run's outcome. A run that ends before its first generation's rows leaves no
// manifest, as its outputs go too; a resume that ran none changes none. A manifest that cannot
// be written after a failure is not what the run reports.
class ManifestObserver : public GenerationObserver {
 public:
  ManifestObserver(RunOutputs& outputs, Manifest& manifest, std::int64_t first,
                   const OutputsObserver& rows, const CheckpointObserver& checkpoints)
      : outputs_(outputs),
        manifest_(manifest),
        first_(first),
        rows_(rows),
        checkpoints_(checkpoints) {}
  void finished(RunState& run, std::int64_t g) override;
  void ended(const RunState& run, std::int64_t g, RunOutcome outcome) override;

 private:
  RunOutputs& outputs_;
  Manifest& manifest_;
  std::int64_t first_;
  const OutputsObserver& rows_;
  const CheckpointObserver& checkpoints_;
};

}  // namespace turtles::lab
