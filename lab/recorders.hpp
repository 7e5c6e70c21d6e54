// The recorders of a run: observers of its generations that write its statistics, its best
// turtles and its reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "checkpoint.hpp"
#include "driver.hpp"
#include "genome_census.hpp"
#include "observer.hpp"
#include "rank.hpp"
#include "records.hpp"
#include "runtime/output.hpp"
#include "statistics.hpp"

namespace turtles::lab {

// The statistics of the generation being recorded, computed once for every recorder that asks.
class SharedStatistics {
 public:
  // The statistics of generation g's scored population, which the first call sorts best first.
  const PopulationStatistics& of(RunState& run, std::int64_t g);

 private:
  SortBuffers sort_space_;
  std::optional<PopulationStatistics> stats_;
  std::int64_t generation_ = -1;
};

// Which generations a recorder writes: every K-th, from 0, and the last, so that a record
// always ends where the run ended.
struct Cadence {
  std::int64_t every = 1;
  std::int64_t last = 0;
  bool includes(std::int64_t g) const { return g % every == 0 || g == last; }
};

// The statistics CSV: its header at once, then a row for every recorded generation, written once
// the generation's refill is done so that its counts and CPU time cover the whole generation.
class StatisticsRecorder : public GenerationObserver, public CheckpointState {
 public:
  // The header is written unless the output already holds it, as a resumed run's does.
  StatisticsRecorder(Output& out, Cadence cadence, SharedStatistics& shared, const RunState& run,
                     bool write_header = true);

  // The genome census's hashes.
  std::string checkpointSection() const override { return "census"; }
  std::string saveState(const RunState& run) const override;
  void loadState(const RunState& run, std::string_view bytes) override;

  void scored(RunState& run, std::int64_t g) override;
  void selected(const RunState& run, std::int64_t g) override;
  void refilled(const RunState& run, std::int64_t g, std::size_t survivors,
                std::span<const std::size_t> parents) override;

 private:
  // Writes the row of generation g when it is due.
  void writeRow(const RunState& run, std::int64_t g);
  // Starts the clock and the run count of generation g when its row will be written.
  void startGeneration(const RunState& run, std::int64_t g);

  Output& out_;
  Cadence cadence_;
  SharedStatistics& shared_;
  GenomeCensus census_;
  std::optional<PopulationStatistics> stats_;  // of the generation whose row is due
  GenerationCounts counts_;
  double start_seconds_ = 0.0;
  std::uint64_t runs_before_ = 0;
};

// The best turtle of every recorded generation (or of the last one only) as JSON Lines.
class BestRecorder : public GenerationObserver {
 public:
  // `last` is the only generation recorded when `only_last`.
  BestRecorder(Output& out, Cadence cadence, bool only_last, std::int64_t last,
               SharedStatistics& shared);

  void scored(RunState& run, std::int64_t g) override;

 private:
  Output& out_;
  Cadence cadence_;
  bool only_last_;
  std::int64_t last_;
  SharedStatistics& shared_;
  BestTurtleCache lines_;
};

// The reports of generations 0, 500, … as turtles prints them, or as plain text.
class ReportRecorder : public GenerationObserver {
 public:
  ReportRecorder(Output& out, bool plain, SharedStatistics& shared);

  void scored(RunState& run, std::int64_t g) override;

 private:
  Output& out_;
  bool plain_;
  SharedStatistics& shared_;
};

}  // namespace turtles::lab
