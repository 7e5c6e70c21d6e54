// turtles_work: runs a configuration in-process, without the report, and prints the work that
// the run's output requires (random draws, runs, executed instructions), so that whole-run
// timings can be set against the cost of that work.
//
//   turtles_work [--json] [--stop-at-report] [--floor] [--avx2] CONFIG SEED GENERATIONS
//
// Without --stop-at-report the run is startRun followed by generation(0) … generation(G − 1).
// With it, the run is what the program does when standard input ends after the report of
// generation G (G a multiple of 500): generations 0 … G − 1 in full, then generation G up to its
// report, that is its runs and scores but neither its selection nor its refill.
//
// With --floor the work is also priced in this same process: the generations run in stretches of
// about 2 ms, each timed as a whole, and between two stretches (outside their timing) the bare
// generator runs a quarter of the stretch's draws, in a chain and in the widest lanes that the
// run's refill draws in, and the bare interpreter runs genomes of the stretch's first generation.
// The run and its floor so meet the same machine at nearly the same moments, and their ratio holds
// on a noisy one.
//
// With --avx2 the run draws and scores as on a processor with AVX2 and without AVX-512: the
// refill's draws in at most four lanes, the scores in 16 lanes. The output is the same.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bare.hpp"
#include "config.hpp"
#include "driver.hpp"
#include "instruction_sets/any_bit.hpp"
#include "runtime/failure.hpp"
#include "runtime/random.hpp"
#include "work_counts.hpp"

namespace {

// Thrown by the report hook to end the run at the chosen report, as the end of input does.
struct StopAtReport {};

[[noreturn]] void usage() {
  std::fputs(
      "usage: turtles_work [--json] [--stop-at-report] [--floor] [--avx2] CONFIG SEED "
      "GENERATIONS\n",
      stderr);
  std::exit(2);
}

std::int64_t parseCount(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) usage();
  return value;
}

// The floor's unit costs, from samples taken between stretches of the run.
class FloorMeter {
 public:
  // `lanes` is the widest lanes that the run's refill draws in (4, 8, or 0 for none).
  FloorMeter(const turtles::Input& input, std::size_t lanes)
      : input_(input), geometry_(turtles::anybitGeometry(input.bits)), lanes_(lanes) {
    std::int64_t seed = 2;
    for (turtles::Rand& stream : streams_) stream = turtles::initRand(seed++);
  }

  // The bare generator on a quarter of the draws that the last stretch made, at least 4096: in
  // a chain, and in the run's widest lanes.
  void sampleDraws(std::uint64_t stretch_draws) {
    constexpr std::uint64_t kLeast = 4096;
    const std::uint64_t count = std::max(kLeast, stretch_draws / 4);
    double start = turtles::threadCpuSeconds();
    sink_ ^= turtles::bench::stepBare(generator_, count);
    draw_seconds_ += turtles::threadCpuSeconds() - start;
    draws_ += count;
    if (lanes_ == 0) return;
    const std::uint64_t rounds = count / lanes_;
    start = turtles::threadCpuSeconds();
    sink_ ^= lanes_ == 8
                 ? turtles::bench::stepBareInEightLanes(streams_, rounds)
                 : turtles::bench::stepBareInFourLanes(std::span(streams_).first<4>(), rounds);
    lane_draw_seconds_ += turtles::threadCpuSeconds() - start;
    lane_draws_ += rounds * lanes_;
  }

  // The bare interpreter on up to 64 of the turtles that have not run yet, evenly spread: the
  // children that the next generation runs, each for the lifetime or until it leaves the map.
  // Their genomes are copied outside the timing, and interpreted only at the next sample, well
  // after their run, so that neither the run nor the sample finds the branch predictor trained
  // on the same genomes.
  void sampleInstructions(const turtles::Population& turtles) {
    constexpr std::size_t kMost = 64;
    const std::size_t length = geometry_.length;
    const std::size_t held = held_.size() / length;
    const double start = turtles::threadCpuSeconds();
    held_.visit([&](auto words) {
      for (std::size_t k = 0; k < held; ++k) {
        const turtles::bench::BareRun run = turtles::bench::interpretBare(
            words.data() + k * length, geometry_, input_.size, input_.lifetime);
        instructions_ += static_cast<std::uint64_t>(run.executed);
        sink_ ^= static_cast<std::uint64_t>(run.x ^ run.y);
      }
    });
    instruction_seconds_ += turtles::threadCpuSeconds() - start;

    waiting_.clear();
    for (const turtles::TurtleRef& turtle : turtles) {
      if (!turtle->evaluated) waiting_.push_back(turtle.get());
    }
    const std::size_t taken = std::min(kMost, waiting_.size());
    held_.resize(input_.bits, taken * length);
    held_.visit([&]<typename Word>(std::span<Word> words) {
      for (std::size_t k = 0; k < taken; ++k) {
        const Word* genome = waiting_[k * waiting_.size() / taken]->instructions.data<Word>();
        std::copy(genome, genome + length, words.begin() + static_cast<std::ptrdiff_t>(k * length));
      }
    });
  }

  double drawNs() const { return perUnit(draw_seconds_, draws_); }
  // A draw in the widest lanes; a draw in a chain where the run has no lanes.
  double laneDrawNs() const {
    return lanes_ == 0 ? drawNs() : perUnit(lane_draw_seconds_, lane_draws_);
  }
  double instructionNs() const { return perUnit(instruction_seconds_, instructions_); }
  std::uint64_t sampledDraws() const { return draws_; }
  std::uint64_t sampledInstructions() const { return instructions_; }
  // Depends on every sampled output, so that no sample can be left out.
  std::uint64_t sink() const { return sink_; }

 private:
  static double perUnit(double seconds, std::uint64_t units) {
    return units == 0 ? 0.0 : seconds / static_cast<double>(units) * 1e9;
  }

  turtles::Input input_;
  turtles::AnybitGeometry geometry_;
  std::size_t lanes_;
  turtles::Rand generator_ = turtles::initRand(1);
  std::array<turtles::Rand, 8> streams_{};
  std::vector<const turtles::Turtle*> waiting_;
  // The genomes of the next sample, one after another, in the words the run keeps them in.
  turtles::Genome held_;
  double draw_seconds_ = 0.0;
  double lane_draw_seconds_ = 0.0;
  double instruction_seconds_ = 0.0;
  std::uint64_t draws_ = 0;
  std::uint64_t lane_draws_ = 0;
  std::uint64_t instructions_ = 0;
  std::uint64_t sink_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool stop_at_report = false;
  bool floor = false;
  bool avx2 = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] == '-'; ++first) {
    const std::string_view flag = argv[first];
    if (flag == "--json") {
      json = true;
    } else if (flag == "--stop-at-report") {
      stop_at_report = true;
    } else if (flag == "--floor") {
      floor = true;
    } else if (flag == "--avx2") {
      avx2 = true;
    } else {
      usage();
    }
  }
  if (argc - first != 3) usage();
  const std::string config = argv[first];
  const std::int64_t generations = parseCount(argv[first + 2]);
  if (stop_at_report && generations % 500 != 0) usage();

  try {
    const std::int64_t seed = turtles::parseSeed(argv[first + 1]);
    const turtles::Input input = turtles::loadInput(config);
    std::int64_t generations_run = 0;
    // The memory the population's genomes and walks need, at its largest: right after a
    // generation's runs, when every turtle holds its walk (seen at reports; between stretches
    // the last refill's children have not run yet).
    std::uint64_t need_bytes = 0;
    auto measureNeed = [&need_bytes, &input](const turtles::Population& turtles) {
      std::uint64_t bytes = 0;
      for (const turtles::TurtleRef& turtle : turtles) {
        bytes += turtle->instructions.size() * turtles::Genome::bytesPerWord(input.bits) +
                 (turtle->path_x.size() + turtle->path_y.size()) *
                     sizeof(decltype(turtle->path_x)::value_type) +
                 turtle->found_treasures.size();
      }
      need_bytes = std::max(need_bytes, bytes);
    };
    auto report = [&](std::int64_t g, std::int64_t, const turtles::Input&, const turtles::Map&,
                      turtles::Population& turtles, double) {
      measureNeed(turtles);
      if (stop_at_report && g == generations) throw StopAtReport{};
    };
    turtles::RunState run = turtles::startRun(seed, input);
    if (avx2) {
      // Neither holds anything of the run yet, and neither draws.
      run.scorer() = turtles::Scorer(run.map(), true, false);
      run.breeder() = turtles::Breeder(input, run.instructionSet(), 4);
    }
    turtles::ReportObserver report_observer(report);
    run.addObserver(&report_observer);
    FloorMeter meter(input, run.breeder().lanes());
    constexpr std::chrono::microseconds kStretch{2000};
    double seconds = 0.0;  // the generations' thread CPU time, samples left out
    const std::int64_t last = stop_at_report ? generations : generations - 1;
    bool stopped = false;
    for (std::int64_t g = 0; g <= last && !stopped;) {
      const std::uint64_t draws_before = drawsOf(run.work());
      const auto wall_start = std::chrono::steady_clock::now();
      const double start = turtles::threadCpuSeconds();
      try {
        do {
          turtles::generation(run, g);
          ++g;
          ++generations_run;
        } while (g <= last && (!floor || std::chrono::steady_clock::now() - wall_start < kStretch));
      } catch (const StopAtReport&) {
        ++generations_run;  // the last generation was run and scored; it stopped at its report
        stopped = true;
      }
      seconds += turtles::threadCpuSeconds() - start;
      measureNeed(run.turtles());
      if (floor) {
        meter.sampleDraws(drawsOf(run.work()) - draws_before);
        meter.sampleInstructions(run.turtles());
      }
    }

    const turtles::WorkCounts& work = run.work();
    struct Field {
      std::string_view name;
      std::uint64_t value;
    };
    std::vector<Field> fields{{"generations", static_cast<std::uint64_t>(generations_run)}};
    const auto& counts = turtles::kWorkCounts;
    for (std::size_t k = 0; k < counts.size(); ++k) {
      fields.push_back({counts[k].name, work.*counts[k].count});
      // The draws' sum right after its terms.
      if (counts[k].draws && (k + 1 == counts.size() || !counts[k + 1].draws)) {
        fields.push_back({"draws", drawsOf(work)});
      }
    }
    fields.insert(fields.end(), {
                                    {"need_bytes", need_bytes},
                                    {"bits", static_cast<std::uint64_t>(input.bits)},
                                    {"draw_lanes", run.breeder().lanes()},
                                    {"population", static_cast<std::uint64_t>(input.population)},
                                    {"sampled_draws", meter.sampledDraws()},
                                    {"sampled_instructions", meter.sampledInstructions()},
                                    {"sink_bit", meter.sink() & 1U},
                                });
    // The floor prices every instruction of a run at the bare interpreter's cost, and every draw
    // at the bare generator's: once in a chain, once in the widest lanes that the run's refill
    // draws in (draw_lanes; a chain where it has none). Not every draw can be made in lanes, so
    // the second is the lower floor.
    const double draws_floor = static_cast<double>(drawsOf(work)) * meter.drawNs() * 1e-9;
    const double lane_draws_floor = static_cast<double>(drawsOf(work)) * meter.laneDrawNs() * 1e-9;
    const double instructions_floor =
        static_cast<double>(work.instructions) * meter.instructionNs() * 1e-9;
    const double floor_seconds = draws_floor + instructions_floor;
    const double lane_floor_seconds = lane_draws_floor + instructions_floor;
    struct Figure {
      const char* name;
      double value;
    };
    const Figure figures[] = {
        {"cpu_seconds", seconds},
        {"draw_ns", meter.drawNs()},
        {"instruction_ns", meter.instructionNs()},
        {"draws_floor_seconds", draws_floor},
        {"instructions_floor_seconds", instructions_floor},
        {"cost_per_floor", floor_seconds > 0 ? seconds / floor_seconds : 0.0},
        {"lane_draw_ns", meter.laneDrawNs()},
        {"lane_draws_floor_seconds", lane_draws_floor},
        {"cost_per_lane_floor", lane_floor_seconds > 0 ? seconds / lane_floor_seconds : 0.0},
    };
    if (json) {
      std::printf("{\"seed\": %lld", static_cast<long long>(seed));
      for (const Field& field : fields) {
        std::printf(", \"%.*s\": %llu", static_cast<int>(field.name.size()), field.name.data(),
                    static_cast<unsigned long long>(field.value));
      }
      for (const Figure& figure : figures) std::printf(", \"%s\": %.6g", figure.name, figure.value);
      std::printf("}\n");
    } else {
      std::printf("seed=%lld\n", static_cast<long long>(seed));
      for (const Field& field : fields) {
        std::printf("%.*s=%llu\n", static_cast<int>(field.name.size()), field.name.data(),
                    static_cast<unsigned long long>(field.value));
      }
      for (const Figure& figure : figures) std::printf("%s=%.6g\n", figure.name, figure.value);
    }
    return 0;
  } catch (const turtles::Failure& failure) {
    std::fprintf(stderr, "turtles_work: %s [%s]\n", failure.message().c_str(),
                 std::string(turtles::failureKindName(failure.kind())).c_str());
    return 1;
  }
}
