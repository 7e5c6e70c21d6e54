#include "outputs/recorders.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "display.hpp"

namespace turtles::lab {

namespace {

// The seed of the treasures' layout, for a record, when it is not the run's own.
std::optional<std::int64_t> movedMapSeed(const RunState& run) {
  if (run.mapSeed() == run.seed()) return std::nullopt;
  return run.mapSeed();
}

}  // namespace

const PopulationStatistics& SharedStatistics::of(RunState& run, std::int64_t g) {
  if (!stats_ || generation_ != g) {
    stats_ = populationStatistics(run.turtles(), run.input(), sort_space_);
    generation_ = g;
  }
  return *stats_;
}

const PopulationStatistics& SharedStatistics::ofDropped(const RunState& run, std::int64_t g) {
  if (!stats_ || generation_ != g) {
    // Selection left them in its stable best-first order, which sorting them again keeps: the
    // statistics are those of the scored generation.
    Population dropped = run.spare();
    stats_ = populationStatistics(dropped, run.input(), sort_space_);
    generation_ = g;
  }
  return *stats_;
}

std::optional<std::int64_t> Cadence::nextFrom(std::int64_t g) const {
  g = std::max(g, from);
  const std::int64_t behind = g % every;
  std::int64_t next = behind == 0 ? g : checkedAdd(g, every - behind);
  if (last >= g) next = std::min(next, last);
  if (next > to) return std::nullopt;
  return next;
}

StatisticsRecorder::StatisticsRecorder(Output& out, Cadence cadence, SharedStatistics& shared,
                                       const RunState& run, bool write_header, bool diversity)
    : StatisticsRecorder([&out](const StatisticsRow& row) { out.piece(statisticsRow(row)); },
                         cadence, shared, run) {
  if (write_header) out.piece(statisticsHeader(diversity));
}

StatisticsRecorder::StatisticsRecorder(StatisticsSink sink, Cadence cadence,
                                       SharedStatistics& shared, const RunState& run,
                                       double (*cpu_clock)())
    : sink_(std::move(sink)), cpu_clock_(cpu_clock), cadence_(cadence), shared_(shared) {
  startGeneration(run);
}

void StatisticsRecorder::setCadence(const RunState& run, Cadence cadence) {
  cadence_ = cadence;
  if (cadence_.includes(run.generation())) start_seconds_ = cpu_clock_();
}

std::string StatisticsRecorder::saveState(const RunState& run) const {
  ByteWriter out;
  const std::vector<std::uint64_t> hashes = census_.keptHashes(run.turtles());
  out.u64(hashes.size());
  for (const std::uint64_t hash : hashes) out.u64(hash);
  return std::move(out.bytes());
}

void StatisticsRecorder::loadState(const RunState& run, std::string_view bytes) {
  ByteReader in(bytes, "the census");
  const std::uint64_t count = in.u64();
  if (count != run.turtles().size()) in.fail("is not of this population");
  std::vector<std::uint64_t> hashes(count);
  for (std::uint64_t& hash : hashes) hash = in.u64();
  in.expectEnd();
  census_.restoreHashes(run.turtles(), hashes);
}

void StatisticsRecorder::startGeneration(const RunState& run) {
  // The runs count from here whatever the cadence, since a later cadence may include g.
  runs_before_ = run.work().runs;
  // Every generation, since one that the cadence leaves out still has its row if its population
  // dies out.
  start_seconds_ = cpu_clock_();
}

void StatisticsRecorder::scored(RunState& run, std::int64_t g) {
  row_.reset();
  if (!cadence_.includes(g)) return;
  makeRow(run.turtles(), g, shared_.of(run, g));
}

void StatisticsRecorder::makeRow(const Population& turtles, std::int64_t g,
                                 const PopulationStatistics& stats) {
  row_.emplace();
  row_->generation = g;
  row_->stats = stats;
  row_->counts.distinct_genomes = census_.distinctGenomes(turtles);
  if (diversity_) {
    row_->diversity = diversity_(turtles);
    row_->diversity->genotype_entropy = genotypeEntropy(census_.copies(), entropy_scratch_);
  }
}

void StatisticsRecorder::selected(const RunState& run, std::int64_t g) {
  // A population that died out ends the run with no refill: its row is the last one, due now
  // whatever the cadence, so that the record ends where the run did.
  if (!run.turtles().empty() || run.spare().empty()) return;
  if (!row_) makeRow(run.spare(), g, shared_.ofDropped(run, g));
  writeRow(run);
}

void StatisticsRecorder::refilled(const RunState& run, std::int64_t /*g*/, std::size_t survivors,
                                  std::span<const std::size_t> /*parents*/) {
  census_.forgetChildren(run.turtles(), survivors);
  writeRow(run);
  startGeneration(run);
}

void StatisticsRecorder::writeRow(const RunState& run) {
  if (!row_) return;
  row_->counts.runs = run.work().runs - runs_before_;
  row_->counts.cpu_seconds = cpu_clock_() - start_seconds_;
  sink_(*row_);
  row_.reset();
}

BestRecorder::BestRecorder(Output& out, Cadence cadence, bool only_last, std::int64_t last,
                           SharedStatistics& shared, bool walk)
    : out_(out),
      cadence_(cadence),
      only_last_(only_last),
      last_(last),
      shared_(shared),
      lines_(walk) {}

void BestRecorder::selected(const RunState& run, std::int64_t g) {
  // A population that died out: its generation ends the record, whatever the cadence.
  if (!run.turtles().empty() || run.spare().empty() || recorded(g)) return;
  out_.piece(bestTurtleHead(run.seed(), g, run.input(), run.parameters(), movedMapSeed(run)));
  // Selection dropped them in its stable best-first order.
  out_.piece(lines_.rest(run.input(), *run.spare().front()));
}

void BestRecorder::scored(RunState& run, std::int64_t g) {
  if (!recorded(g)) return;
  // The statistics sort the population, so the best turtle stands first.
  shared_.of(run, g);
  out_.piece(bestTurtleHead(run.seed(), g, run.input(), run.parameters(), movedMapSeed(run)));
  out_.piece(lines_.rest(run.input(), *run.turtles().front()));
}

ReportRecorder::ReportRecorder(Output& out, bool plain, SharedStatistics& shared)
    : out_(out), plain_(plain), shared_(shared) {}

void ReportRecorder::scored(RunState& run, std::int64_t g) {
  // The report takes its time at every 500th generation, as turtles does.
  if (!isReportGeneration(g)) return;
  const double seconds = run.takeReportSeconds();
  const PopulationStatistics& stats = shared_.of(run, g);
  if (plain_) {
    writePlainReport(g, run.seed(), run.input(), run.map(), run.turtles(), stats, seconds, out_);
    return;
  }
  beginReport(out_);
  writeReport(g, run.seed(), run.input(), run.map(), run.turtles(), stats, seconds, out_);
  endReport(out_);
}

}  // namespace turtles::lab
