// turtles_work: runs a configuration in-process, without the report, and prints the work that
// the run's output requires (random draws, runs, executed instructions), so that whole-run
// timings can be set against the cost of that work.
//
//   turtles_work [--json] [--stop-at-report] CONFIG SEED GENERATIONS
//
// Without --stop-at-report the run is startRun followed by generation(0) … generation(G − 1).
// With it, the run is what the program does when standard input ends after the report of
// generation G (G a multiple of 500): generations 0 … G − 1 in full, then generation G up to its
// report, that is its runs and scores but neither its selection nor its refill.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "config.hpp"
#include "driver.hpp"
#include "runtime/failure.hpp"

namespace {

// Thrown by the report hook to end the run at the chosen report, as the end of input does.
struct StopAtReport {};

[[noreturn]] void usage() {
  std::fputs("usage: turtles_work [--json] [--stop-at-report] CONFIG SEED GENERATIONS\n", stderr);
  std::exit(2);
}

std::int64_t parseCount(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool stop_at_report = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] == '-'; ++first) {
    const std::string_view flag = argv[first];
    if (flag == "--json") {
      json = true;
    } else if (flag == "--stop-at-report") {
      stop_at_report = true;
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
    const double start = turtles::threadCpuSeconds();
    std::int64_t generations_run = 0;
    // The memory the population's genomes and walks need, at its largest: right after a
    // generation's runs, when every turtle holds its walk (seen at reports and between
    // generations, when the children have not run yet).
    std::uint64_t need_bytes = 0;
    auto measureNeed = [&need_bytes](const turtles::Population& turtles) {
      std::uint64_t bytes = 0;
      for (const turtles::TurtleRef& turtle : turtles) {
        bytes += turtle->instructions.size() * sizeof(std::uint32_t) +
                 (turtle->path_x.size() + turtle->path_y.size()) * sizeof(turtles::PathCoordinate) +
                 turtle->found_treasures.size();
      }
      need_bytes = std::max(need_bytes, bytes);
    };
    auto report = [&](std::int64_t g, std::int64_t, const turtles::Input&, const turtles::Map&,
                      turtles::Population& turtles, double) {
      measureNeed(turtles);
      if (stop_at_report && g == generations) throw StopAtReport{};
    };
    turtles::RunState run = turtles::startRun(seed, input, report);
    try {
      const std::int64_t last = stop_at_report ? generations : generations - 1;
      for (std::int64_t g = 0; g <= last; ++g) {
        turtles::generation(run, g);
        measureNeed(run.turtles);
        ++generations_run;
      }
    } catch (const StopAtReport&) {
      ++generations_run;  // the last generation was run and scored; it stopped at its report
    }
    const double seconds = turtles::threadCpuSeconds() - start;

    const turtles::WorkCounts& work = run.work;
    struct Field {
      const char* name;
      std::uint64_t value;
    };
    const Field fields[] = {
        {"generations", static_cast<std::uint64_t>(generations_run)},
        {"selection_draws", work.selection_draws},
        {"parent_draws", work.parent_draws},
        {"genome_draws", work.genome_draws},
        {"gene_draws", work.gene_draws},
        {"runs", work.runs},
        {"instructions", work.instructions},
        {"clones", work.clones},
        {"same_walks", work.same_walks},
        {"need_bytes", need_bytes},
        {"bits", static_cast<std::uint64_t>(input.bits)},
        {"population", static_cast<std::uint64_t>(input.population)},
    };
    if (json) {
      std::printf("{\"seed\": %lld", static_cast<long long>(seed));
      for (const Field& field : fields) {
        std::printf(", \"%s\": %llu", field.name, static_cast<unsigned long long>(field.value));
      }
      std::printf(", \"cpu_seconds\": %.6f}\n", seconds);
    } else {
      std::printf("seed=%lld\n", static_cast<long long>(seed));
      for (const Field& field : fields) {
        std::printf("%s=%llu\n", field.name, static_cast<unsigned long long>(field.value));
      }
      std::printf("cpu_seconds=%.6f\n", seconds);
    }
    return 0;
  } catch (const turtles::Failure& failure) {
    std::fprintf(stderr, "turtles_work: %s [%s]\n", failure.message().c_str(),
                 std::string(turtles::failureKindName(failure.kind())).c_str());
    return 1;
  }
}
