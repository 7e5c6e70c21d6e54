// The threads of a run against the program's own loop: every generation's population, the work
// counts and the random stream come out the same on one thread and on several.
#include "threads/run_threads.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver.hpp"
#include "failure_of.hpp"
#include "lab_process.hpp"
#include "outputs/recorders.hpp"
#include "refill.hpp"
#include "runtime/memory.hpp"
#include "runtime/random.hpp"
#include "walk_storage.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;
using lab::RunThreads;

// FNV-1a over everything a scored population holds, in population order: genomes, results and
// walks.
class Digest {
 public:
  void mix(std::uint64_t value) {
    for (int k = 0; k < 8; ++k) {
      hash_ ^= (value >> (8 * k)) & 0xFF;
      hash_ *= 0x100000001B3ULL;
    }
  }
  void mix(const Population& turtles) {
    for (const TurtleRef& turtle : turtles) {
      for (const std::uint32_t word : turtle->instructions.words()) mix(word);
      for (const std::int64_t value : {turtle->score, turtle->steps, turtle->x, turtle->y}) {
        mix(static_cast<std::uint64_t>(value));
      }
      mix(turtle->path_x.size());
      for (std::size_t k = 0; k < turtle->path_x.size(); ++k) {
        mix(static_cast<std::uint64_t>(turtle->path_x[k]) << 32 |
            static_cast<std::uint32_t>(turtle->path_y[k]));
      }
      for (const std::uint8_t found : turtle->found_treasures) mix(found);
      mix(turtle->evaluated ? 1 : 0);
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325ULL;
};

// Each generation's scored population as a digest, and its refilled one: what the records made
// between two generations see of the children (which runs ahead of their generation must not
// show) and of the work counted so far.
struct DigestObserver : GenerationObserver {
  std::vector<std::uint64_t> digests;
  void scored(RunState& run, std::int64_t) override {
    Digest digest;
    digest.mix(run.turtles());
    digests.push_back(digest.value());
  }
  void refilled(const RunState& run, std::int64_t, std::size_t,
                std::span<const std::size_t>) override {
    Digest digest;
    for (const TurtleRef& turtle : run.turtles()) {
      digest.mix(turtle->evaluated ? 1 : 0);
      digest.mix(turtle->parent.expired() ? 0 : 1);
    }
    for (const std::uint64_t count :
         {run.work().runs, run.work().instructions, run.work().same_walks}) {
      digest.mix(count);
    }
    digests.push_back(digest.value());
  }
};

// What a run of `generations` leaves: every generation's digest, the work and the random state.
struct RunRecord {
  std::vector<std::uint64_t> digests;
  WorkCounts work;
  Rand state;
  std::int64_t evaluations_shared = 0;
  std::int64_t refills_shared = 0;
  std::int64_t refills_run_ahead = 0;
  std::int64_t evaluations_done_ahead = 0;
};

// Runs `input` from `seed` through the program's loop (no threads) or on threads that share out
// every evaluation and refill, however small.
RunRecord record(const Input& input, std::int64_t seed, int generations,
                 std::optional<int> threads) {
  RunState run = startRun(seed, input);
  std::optional<RunThreads> shared;
  if (threads) shared.emplace(*threads, 0).attach(run);
  DigestObserver observer;
  run.addObserver(&observer);
  for (std::int64_t g = 1; g <= generations; ++g) generation(run, g);
  return {observer.digests,
          run.work(),
          state,
          shared ? shared->evaluationsShared() : 0,
          shared ? shared->refillsShared() : 0,
          shared ? shared->refillsRunAhead() : 0,
          shared ? shared->evaluationsDoneAhead() : 0};
}

Input inputOf(std::int64_t size, std::int64_t treasures, std::int64_t lifetime,
              std::int64_t population, std::int64_t bits) {
  return Input{size, treasures, lifetime, population, "anybit", bits};
}

TEST(RunThreadsTest, EveryGenerationIsTheSameOnOneThreadAndOnSeveral) {
  struct Case {
    const char* what;
    Input input;
    int generations;
    bool lane_refills;  // whether its refills are drawn in lanes: words of a width that allows it
  };
  const std::vector<Case> cases{
      {"the example", inputOf(20, 10, 100, 200, 8), 30, true},
      // Four-bit genomes: many children are clones or walk their parent's walk; two words are
      // too few for lanes.
      {"clones and same walks", inputOf(8, 4, 50, 60, 4), 40, false},
      // More treasures than the scorer measures without deduplicating the walk's cells.
      {"many treasures", inputOf(40, 200, 400, 80, 10), 15, true},
      // 17-bit words are kept in 32 bits, and their draws may be rejected.
      {"wide genomes", inputOf(30, 8, 300, 24, 17), 6, false},
  };
  for (const Case& c : cases) {
    const RunRecord alone = record(c.input, 42, c.generations, std::nullopt);
    for (const int threads : {1, 3, 4}) {
      const RunRecord shared = record(c.input, 42, c.generations, threads);
      EXPECT_EQ(shared.digests, alone.digests) << c.what << ", " << threads << " threads";
      EXPECT_EQ(shared.work.runs, alone.work.runs) << c.what;
      EXPECT_EQ(shared.work.instructions, alone.work.instructions) << c.what;
      EXPECT_EQ(shared.work.same_walks, alone.work.same_walks) << c.what;
      EXPECT_EQ(shared.work.clones, alone.work.clones) << c.what;
      EXPECT_TRUE(shared.state == alone.state) << c.what;
      // One thread is the loop itself; more share out every generation, as asked, and the
      // refills that are large enough for a job per thread.
      EXPECT_EQ(shared.evaluations_shared, threads == 1 ? 0 : c.generations) << c.what;
      // Their children run ahead, in the refill's fork, in every generation but the last.
      if (threads > 1 && laneDrawsAvailable() && c.lane_refills) {
        EXPECT_GT(shared.refills_shared, c.generations / 2) << c.what;
        EXPECT_GT(shared.refills_run_ahead, c.generations / 2) << c.what;
        // The next generation takes them: all but the last refill's, which none follows.
        EXPECT_EQ(shared.evaluations_done_ahead, shared.refills_run_ahead - 1) << c.what;
      } else {
        EXPECT_EQ(shared.refills_shared, 0) << c.what;
        EXPECT_EQ(shared.refills_run_ahead, 0) << c.what;
        EXPECT_EQ(shared.evaluations_done_ahead, 0) << c.what;
      }
    }
  }
  // The cases exercise the shortcuts whose counts must agree.
  const RunRecord narrow = record(cases[1].input, 42, cases[1].generations, std::nullopt);
  EXPECT_GT(narrow.work.same_walks, 0U);
  EXPECT_GT(narrow.work.clones, 0U);
}

TEST(RunThreadsTest, WorkExpectedToBeShortStaysOnTheCallingThread) {
  RunState run = startRun(7, inputOf(20, 10, 100, 200, 8));
  // No evaluation or refill is expected to take an hour.
  RunThreads threads(4, std::int64_t{3600} * 1'000'000'000);
  threads.attach(run);
  for (std::int64_t g = 1; g <= 5; ++g) generation(run, g);
  EXPECT_EQ(threads.evaluationsShared(), 0);
  EXPECT_EQ(threads.refillsShared(), 0);
  EXPECT_GT(run.work().runs, 200U);
}

// The census's new genomes hashed on the threads: the same distinct counts, generation after
// generation, and the same hashes kept for a checkpoint, as hashed on the calling thread.
TEST(RunThreadsTest, TheCensusCountsTheSameWithItsHashesOnTheThreads) {
  const Input input = inputOf(20, 10, 100, 200, 9);
  struct Counted {
    std::vector<std::int64_t> distinct;
    std::string kept;
    std::int64_t hashes_shared = 0;
    std::int64_t hashes_ahead = 0;
  };
  const auto count = [&input](bool threaded) {
    RunState run = startRun(5, input);
    Counted counted;
    lab::SharedStatistics shared;
    lab::StatisticsRecorder recorder(
        [&counted](const lab::StatisticsRow& row) {
          counted.distinct.push_back(row.counts.distinct_genomes);
        },
        lab::Cadence{1, 1000, 0, 1000}, shared, run);
    run.addObserver(&recorder);
    std::optional<RunThreads> threads;
    if (threaded) {
      threads.emplace(4, 0).attach(run);
      recorder.shareHashes(&*threads);
    }
    for (std::int64_t g = 0; g < 8; ++g) generation(run, g);
    counted.kept = recorder.saveState(run);
    if (threads) {
      counted.hashes_shared = threads->hashesShared();
      counted.hashes_ahead = threads->hashesAhead();
    }
    return counted;
  };
  const Counted alone = count(false);
  const Counted threaded = count(true);
  EXPECT_EQ(threaded.distinct, alone.distinct);
  EXPECT_EQ(threaded.kept, alone.kept);
  // The first count is timed on the calling thread; every later one is shared, or finds its new
  // genomes hashed where their refill drew them, in lanes, and ran them ahead.
  if (laneDrawsAvailable()) {
    EXPECT_EQ(threaded.hashes_ahead, 7);
    EXPECT_EQ(threaded.hashes_shared, 0);
  } else {
    EXPECT_EQ(threaded.hashes_shared, 7);
  }
  EXPECT_GT(alone.distinct.back(), 1);
}

// Threads that end leave their run to its own loop, which goes on as if they had never been.
TEST(RunThreadsTest, ARunGoesOnByItselfAfterItsThreadsEnd) {
  const Input input = inputOf(20, 10, 100, 200, 8);
  RunState run = startRun(11, input);
  DigestObserver observer;
  run.addObserver(&observer);
  {
    RunThreads threads(3, 0);
    threads.attach(run);
    for (std::int64_t g = 1; g <= 3; ++g) generation(run, g);
  }
  EXPECT_EQ(run.evaluator(), nullptr);
  for (std::int64_t g = 4; g <= 6; ++g) generation(run, g);
  const RunRecord alone = record(input, 11, 6, std::nullopt);
  EXPECT_EQ(observer.digests, alone.digests);
  EXPECT_EQ(run.work().runs, alone.work.runs);
}

TEST(RunThreadsTest, TheFirstPopulationIsTheSameDrawnOnOneThreadOrOnSeveral) {
  const std::vector<Input> cases{
      inputOf(20, 10, 100, 200, 8),
      // A population that the threads do not divide evenly, of words whose draws may be rejected.
      inputOf(30, 8, 100, 1001, 12),
      // 17-bit words, kept in 32 bits.
      inputOf(30, 8, 100, 257, 17),
      // Fewer turtles than threads.
      inputOf(10, 4, 50, 5, 6),
  };
  for (const Input& input : cases) {
    const RunState alone = startRun(9, input);
    const Rand alone_state = state;
    Digest expected;
    expected.mix(alone.turtles());
    for (const int threads : {2, 3, 8}) {
      // Every population shared out, however small.
      const RunState shared = lab::startRunOnThreads(9, input, threads, 1);
      Digest digest;
      digest.mix(shared.turtles());
      EXPECT_EQ(digest.value(), expected.value()) << input.population << ", " << threads;
      EXPECT_EQ(shared.turtles().size(), alone.turtles().size());
      EXPECT_EQ(shared.work().genome_draws, alone.work().genome_draws);
      // Words of whole bits are never drawn again: the threads' draw is never given up.
      EXPECT_EQ(shared.work().first_draw_fallbacks, 0U) << input.population << ", " << threads;
      EXPECT_TRUE(state == alone_state) << input.population << ", " << threads;
    }
  }
}

// Far more memory than the walks of any case here take, so the watch looks once.
std::size_t plentyOfMemory() {
  return std::size_t{64} << 30;
}

// The walks that the workers' runners make and the driver frees are followed by the run's one
// watch: it holds the population's walks and the pools' buffers, as on one thread.
TEST(RunThreadsTest, OneWatchFollowsTheWalksOfEveryThread) {
  const Input input = inputOf(20, 10, 100, 200, 8);
  RunState run = startRun(42, input);
  run.runner().memory() = MemoryWatch(plentyOfMemory);
  RunThreads threads(4, 0);
  threads.attach(run);
  for (std::int64_t g = 1; g <= 300; ++g) generation(run, g);
  EXPECT_EQ(threads.evaluationsShared(), 300);
  std::size_t population_walks = 0;
  for (const TurtleRef& turtle : run.turtles()) population_walks += walkBytes(*turtle);
  // The pool of each runner, the run's own and the four workers', keeps a few buffers, each at
  // most an eighth and a few entries larger than a walk.
  const auto longest = static_cast<std::size_t>(input.lifetime + 1);
  const std::size_t pool = PathPool::kMostBuffers * 2 * sizeof(PathCoordinate) *
                           (longest + longest / 8 + PathPool::kFewEntries);
  EXPECT_GE(run.runner().memory().held(), population_walks);
  EXPECT_LE(run.runner().memory().held(), population_walks + 5 * pool);
  EXPECT_EQ(run.runner().memory().looks(), 1U);
}

// A turtle whose genome has the wrong length for its word width fails its run.
void breakGenome(Turtle& turtle, std::int64_t bits, std::size_t length) {
  turtle.setGenome(Genome(bits, std::vector<std::uint32_t>(length, 0)));
}

TEST(RunThreadsTest, AFailureOnAWorkerIsTheFailureOfTheLoop) {
  const Input input = inputOf(20, 10, 100, 200, 8);
  auto failing = [&](std::optional<int> threads) {
    RunState run = startRun(3, input);
    breakGenome(*run.turtles()[150], input.bits, 5);
    breakGenome(*run.turtles()[190], input.bits, 7);
    std::optional<RunThreads> shared;
    if (threads) shared.emplace(*threads, 0).attach(run);
    return failureOf([&] { generation(run, 1); });
  };
  const std::optional<Failure> alone = failing(std::nullopt);
  ASSERT_TRUE(alone.has_value());
  EXPECT_TRUE(isFailure(failing(4), alone->kind(), alone->message()));
}

// Statistics with the CPU-time column cut off, which alone may differ, the best turtles (their
// compressed bytes), the reports less their CPU-time line and the phylogeny's snapshots, as a
// run in `dir` wrote them.
std::vector<std::string> outputsWithoutTimes(const fs::path& dir) {
  std::string stats;
  for (const std::string& line : splitOn(fileText(dir / "stats.csv"), '\n')) {
    stats += line.substr(0, line.rfind(',')) + "\n";
  }
  std::string reports;
  for (const std::string& line : splitOn(fileText(dir / "reports.txt"), '\n')) {
    if (!line.starts_with("Computation time")) reports += line + "\n";
  }
  return {stats, fileText(dir / "best.jsonl.gz"), reports, fileText(dir / "phylogeny.csv")};
}

const std::string kSharedInput = R"({"size": 40, "treasure_count": 30, "lifetime": 1500,
    "population": 400, "instruction_set": "anybit", "bits": 10})";

std::vector<std::string> runArgs(const std::string& generations, const std::string& threads) {
  return {"run",
          "--generations",
          generations,
          "--seed",
          "5",
          "--threads",
          threads,
          "--stats",
          "stats.csv",
          "--diversity",
          "--best",
          "best.jsonl.gz",
          "--phylogeny",
          "phylogeny.csv",
          "--phylogeny-every",
          "5",
          "--reports",
          "reports.txt",
          "--plain",
          "--checkpoint",
          "run.ckpt",
          "--checkpoint-every",
          "4"};
}

TEST(RunThreadsTest, TheLabWritesTheSameFilesForAnyNumberOfThreads) {
  auto outputs = [&](const std::string& threads) {
    TempDir dir;
    const ProcessResult result = runLabIn(dir.path(), runArgs("12", threads), kSharedInput);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return outputsWithoutTimes(dir.path());
  };
  const std::vector<std::string> one = outputs("1");
  EXPECT_EQ(outputs("4"), one);
  EXPECT_NE(one[0].find("\n11,400,"), std::string::npos) << one[0];

  // A run on four threads resumed on one, and one on one resumed on three, end in the bytes of
  // the run on one thread that never stopped.
  TempDir whole;
  ASSERT_EQ(runLabIn(whole.path(), runArgs("20", "1"), kSharedInput).exit_status, 0);
  for (const auto& [first, then] : {std::pair{"4", "1"}, std::pair{"1", "3"}}) {
    TempDir resumed;
    ASSERT_EQ(runLabIn(resumed.path(), runArgs("12", first), kSharedInput).exit_status, 0);
    const ProcessResult more =
        runLabIn(resumed.path(), {"resume", "run.ckpt", "--generations", "20", "--threads", then});
    ASSERT_EQ(more.exit_status, 0) << more.err;
    EXPECT_EQ(outputsWithoutTimes(resumed.path()), outputsWithoutTimes(whole.path()))
        << first << " then " << then;
  }
}

}  // namespace
}  // namespace turtles::testing
