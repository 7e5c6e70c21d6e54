// The recorders of a run: observers of its generations that write its statistics, its best
// turtles and its reports.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "checkpoints/checkpoint.hpp"
#include "driver.hpp"
#include "history/genome_census.hpp"
#include "observer.hpp"
#include "outputs/records.hpp"
#include "rank.hpp"
#include "runtime/output.hpp"
#include "statistics.hpp"

namespace turtles::lab {

// The statistics of the generation being recorded, computed once for every recorder that asks.
class SharedStatistics {
 public:
  // The statistics of generation g's scored population, which the first call sorts best first.
  const PopulationStatistics& of(RunState& run, std::int64_t g);

  // The same of a generation whose selection dropped every turtle, from run.spare().
  const PopulationStatistics& ofDropped(const RunState& run, std::int64_t g);

 private:
  SortBuffers sort_space_;
  std::optional<PopulationStatistics> stats_;
  std::int64_t generation_ = -1;
};

// Which generations a recorder writes: every K-th, from 0, and the last, so that a record
// always ends where the run ended; of those, only the ones from `from` to `to`.
struct Cadence {
  std::int64_t every = 1;
  std::int64_t last = 0;
  std::int64_t from = 0;
  std::int64_t to = std::numeric_limits<std::int64_t>::max();
  bool includes(std::int64_t g) const {
    return g >= from && g <= to && (g % every == 0 || g == last);
  }
  // The first generation from g ≥ 0 on that is recorded; none when none is left.
  std::optional<std::int64_t> nextFrom(std::int64_t g) const;
};

// What receives the statistics row of each recorded generation.
using StatisticsSink = std::function<void(const StatisticsRow& row)>;

// What measures the diversity of the living turtles, `turtles`, of a scored generation, but
// for the genotypes' entropy: the history, which keeps their phylogeny.
using DiversitySource = std::function<DiversityMeasures(const Population& turtles)>;

// The statistics of the recorded generations, a row each, made once the generation's refill is
// done so that its counts and CPU time cover the whole generation: as CSV, or handed to a sink.
class StatisticsRecorder : public GenerationObserver, public CheckpointState {
 public:
  // Writes the CSV header at once, unless the output already holds it, as a resumed run's does;
  // then each row.
  StatisticsRecorder(Output& out, Cadence cadence, SharedStatistics& shared, const RunState& run,
                     bool write_header = true, bool diversity = false);
  // A row's CPU time is read off `cpu_clock`: by default the whole process's, every thread's
  // that works on the run; a run stepped on one thread, in a process that may step others at the
  // same time, counts its thread's alone.
  StatisticsRecorder(StatisticsSink sink, Cadence cadence, SharedStatistics& shared,
                     const RunState& run, double (*cpu_clock)() = processCpuSeconds);

  // Records the generations of `cadence` from the next one on, its clock started now.
  void setCadence(const RunState& run, Cadence cadence);

  // Where the run count of the next generation's row starts, and a resumed run's start of it.
  std::uint64_t runsCountedFrom() const { return runs_before_; }
  void countRunsFrom(std::uint64_t runs) { runs_before_ = runs; }

  // The turtle was given another genome between generations.
  void genomeChanged(const Turtle& turtle) { census_.forgetGenome(turtle); }

  // Adds the diversity's columns to each row, measured by `source` as the generation is scored;
  // before the first row.
  void measureDiversity(DiversitySource source) {
    diversity_ = std::move(source);
    census_.countCopies();
  }

  // Has `hasher`, which the caller owns and keeps until the run's last row, hash the census's
  // new genomes.
  void shareHashes(GenomeHasher* hasher) { census_.shareHashes(hasher); }

  // The genome census's hashes.
  static constexpr std::string_view kSection = "census";
  std::string checkpointSection() const override { return std::string(kSection); }
  std::string saveState(const RunState& run) const override;
  void loadState(const RunState& run, std::string_view bytes) override;

  void scored(RunState& run, std::int64_t g) override;
  void selected(const RunState& run, std::int64_t g) override;
  void refilled(const RunState& run, std::int64_t g, std::size_t survivors,
                std::span<const std::size_t> parents) override;

 private:
  // Hands on the row of the generation just done when it is due.
  void writeRow(const RunState& run);
  // Starts the run count and the clock of the next generation.
  void startGeneration(const RunState& run);
  // The row of generation g of `turtles`, scored.
  void makeRow(const Population& turtles, std::int64_t g, const PopulationStatistics& stats);

  StatisticsSink sink_;
  double (*cpu_clock_)();
  Cadence cadence_;
  SharedStatistics& shared_;
  GenomeCensus census_;
  std::optional<StatisticsRow> row_;  // of the generation whose row is due
  DiversitySource diversity_;
  std::vector<std::int64_t> entropy_scratch_;
  double start_seconds_ = 0.0;
  std::uint64_t runs_before_ = 0;
};

// The best turtle of every recorded generation (or of the last one only) as JSON Lines.
class BestRecorder : public GenerationObserver {
 public:
  // `last` is the only generation recorded when `only_last`; each record has the turtle's walk
  // when `walk`.
  BestRecorder(Output& out, Cadence cadence, bool only_last, std::int64_t last,
               SharedStatistics& shared, bool walk = true);

  void scored(RunState& run, std::int64_t g) override;
  void selected(const RunState& run, std::int64_t g) override;

 private:
  bool recorded(std::int64_t g) const { return only_last_ ? g == last_ : cadence_.includes(g); }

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
