#include "driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "failure_of.hpp"
#include "runtime/failure.hpp"
#include "runtime/memory.hpp"
#include "statistics.hpp"

namespace turtles {
namespace {

Input smallInput() {
  Input input;
  input.size = 12;
  input.treasure_count = 5;
  input.lifetime = 60;
  input.population = 30;
  input.instruction_set = "anybit";
  input.bits = 6;
  return input;
}

// FNV-1a over every genome word and score of the population, in population order.
std::uint64_t digest(const Population& turtles) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  auto mix = [&hash](std::uint64_t value) {
    for (int k = 0; k < 8; ++k) {
      hash ^= (value >> (8 * k)) & 0xFF;
      hash *= 0x100000001B3ULL;
    }
  };
  for (const TurtleRef& turtle : turtles) {
    for (std::uint32_t word : turtle->instructions.words()) mix(word);
    mix(static_cast<std::uint64_t>(turtle->score));
    mix(static_cast<std::uint64_t>(turtle->steps));
  }
  return hash;
}

// The digest after each generation's run and scoring, and after its refill.
std::vector<std::uint64_t> digests(std::int64_t seed, int generations) {
  std::vector<std::uint64_t> result;
  RunState run = startRun(seed, smallInput());
  ReportObserver report([&result](std::int64_t, std::int64_t, const Input&, const Map&,
                                  Population& turtles,
                                  double) { result.push_back(digest(turtles)); });
  run.addObserver(&report);
  for (std::int64_t g = 0; g < generations; ++g) {
    // Generation numbers off the report cadence, except g = 0, keep the hook quiet.
    generation(run, g == 0 ? 0 : g * 500 + 1);
    result.push_back(digest(run.turtles()));
    EXPECT_EQ(run.turtles().size(), 30U);
  }
  return result;
}

TEST(DriverTest, OneSeedReproducesEveryGeneration) {
  const std::vector<std::uint64_t> first = digests(42, 300);
  EXPECT_EQ(digests(42, 300), first);
  EXPECT_NE(digests(43, 300), first);
}

// An observer that sorts the population for its statistics in every generation, not only every
// 500th, and checks what each point of the generation shows it.
class CheckingObserver : public GenerationObserver {
 public:
  void scored(RunState& run, std::int64_t g) override {
    EXPECT_EQ(next_, Point::Scored);
    next_ = Point::Selected;
    population_ = run.turtles();
    for (const TurtleRef& turtle : run.turtles()) EXPECT_TRUE(turtle->evaluated);
    if (g == 0) digests.push_back(digest(run.turtles()));  // where the report sees it
    const PopulationStatistics stats = populationStatistics(run.turtles(), run.input());
    EXPECT_EQ(stats.top_score, run.turtles().front()->score);
  }

  void selected(const RunState& run, std::int64_t) override {
    EXPECT_EQ(next_, Point::Selected);
    next_ = Point::Refilled;
    // Survivors and dropped turtles split the scored population between them.
    EXPECT_EQ(run.turtles().size() + run.spare().size(), population_.size());
    for (const Population* part : {&run.turtles(), &run.spare()}) {
      for (const TurtleRef& turtle : *part) {
        EXPECT_NE(std::find(population_.begin(), population_.end(), turtle), population_.end());
      }
    }
    survivors_ = run.turtles();
  }

  void refilled(const RunState& run, std::int64_t, std::size_t survivors,
                std::span<const std::size_t> parents) override {
    EXPECT_EQ(next_, Point::Refilled);
    next_ = Point::Scored;
    ASSERT_EQ(survivors, survivors_.size());
    EXPECT_TRUE(std::equal(survivors_.begin(), survivors_.end(), run.turtles().begin()));
    ASSERT_EQ(survivors + parents.size(), run.turtles().size());
    for (std::size_t k = 0; k < parents.size(); ++k) {
      ASSERT_LT(parents[k], survivors);
      // A child copies most of its parent's genes: 98 in 101 on average.
      const Genome& child = run.turtles()[survivors + k]->instructions;
      const Genome& parent = run.turtles()[parents[k]]->instructions;
      for (std::size_t word = 0; word < child.size(); ++word) {
        kept_ += child[word] == parent[word] ? 1 : 0;
        ++genes_;
      }
    }
    digests.push_back(digest(run.turtles()));
  }

  double keptShare() const { return static_cast<double>(kept_) / static_cast<double>(genes_); }

  std::vector<std::uint64_t> digests;

 private:
  enum class Point { Scored, Selected, Refilled };
  Point next_ = Point::Scored;
  Population population_;
  Population survivors_;
  std::uint64_t kept_ = 0;
  std::uint64_t genes_ = 0;
};

TEST(DriverTest, ObserversSeeEachPointOfAGenerationAndChangeNothing) {
  RunState run = startRun(42, smallInput());
  CheckingObserver observer;
  run.addObserver(&observer);
  for (std::int64_t g = 0; g < 300; ++g) generation(run, g == 0 ? 0 : g * 500 + 1);
  EXPECT_EQ(observer.digests, digests(42, 300));
  EXPECT_GT(observer.keptShare(), 0.9);
}

// Runs that keep every generation of the program as it was before children were drawn in lanes:
// the digest after the last generation, as the program then computed it.
TEST(DriverTest, RunsReproduceTheirPopulationsBitForBit) {
  struct Case {
    Input input;
    std::int64_t seed;
    int generations;
    std::uint64_t digest;
  };
  const Case kCases[] = {
      {{20, 10, 100, 200, "anybit", 8}, 42, 400, 0x19B1B0A3FCE3E14BULL},  // the shipped example
      {{30, 12, 300, 300, "anybit", 12}, 7, 40, 0x4A15A11D9959491DULL},
      {{40, 20, 500, 120, "anybit", 16}, 9, 12, 0x3874702B502775C6ULL},
      {{12, 5, 60, 64, "anybit", 5}, 3, 300, 0xA6EDC92D3388DE2CULL},
  };
  for (const Case& c : kCases) {
    RunState run = startRun(c.seed, c.input);
    for (std::int64_t g = 1; g <= c.generations; ++g) generation(run, g);
    EXPECT_EQ(digest(run.turtles()), c.digest) << "bits " << c.input.bits;
  }
}

TEST(DriverTest, StartUpBuildsTheMapThenThePopulation) {
  const RunState run = startRun(7, smallInput());
  EXPECT_EQ(run.seed(), 7);
  EXPECT_EQ(run.map().size(), 13U);
  EXPECT_EQ(getTreasures(run.map()).size(), 5U);
  ASSERT_EQ(run.turtles().size(), 30U);
  for (const TurtleRef& turtle : run.turtles()) EXPECT_EQ(turtle->instructions.size(), 8U);
}

TEST(DriverTest, ReportsEveryFiveHundredthGenerationAfterScoring) {
  std::vector<std::int64_t> reported;
  RunState run = startRun(5, smallInput());
  ReportObserver report([&reported](std::int64_t g, std::int64_t seed, const Input&, const Map&,
                                    Population& turtles, double seconds) {
    reported.push_back(g);
    EXPECT_EQ(seed, 5);
    EXPECT_GE(seconds, 0.0);
    EXPECT_EQ(turtles.size(), 30U);
    for (const TurtleRef& turtle : turtles) EXPECT_FALSE(turtle->path_x.empty());
  });
  run.addObserver(&report);
  for (std::int64_t g = 0; g <= 1000; ++g) generation(run, g);
  EXPECT_EQ(reported, (std::vector<std::int64_t>{0, 500, 1000}));
}

// Records every end that a run shows.
class EndObserver : public GenerationObserver {
 public:
  void ended(const RunState& run, std::int64_t g, RunOutcome outcome) override {
    ends.emplace_back(g, outcome);
    EXPECT_EQ(run.outcome(), outcome);
  }
  std::vector<std::pair<std::int64_t, RunOutcome>> ends;
};

TEST(DriverTest, APopulationThatDiesOutEndsTheRun) {
  Input input = smallInput();
  input.population = 1;  // one turtle survives each selection with odds 0.51
  RunState run = startRun(3, input);
  EndObserver observer;
  run.addObserver(&observer);
  for (std::int64_t g = 1; g < 200; ++g) {
    const std::optional<Failure> failure = testing::failureOf([&] { generation(run, g); });
    if (failure) {
      EXPECT_TRUE(testing::isFailure(
          failure, FailureKind::Defect,
          "no turtle survived selection in generation " + std::to_string(g) + "."));
      EXPECT_EQ(run.outcome(), RunOutcome::Extinct);
      EXPECT_EQ(observer.ends,
                (std::vector<std::pair<std::int64_t, RunOutcome>>{{g, RunOutcome::Extinct}}));
      return;
    }
    ASSERT_EQ(run.turtles().size(), 1U);
    ASSERT_EQ(run.outcome(), RunOutcome::Running);
    ASSERT_TRUE(observer.ends.empty());
  }
  FAIL() << "the single turtle survived 199 selections";
}

TEST(DriverTest, StartUpRejectsAConfigurationThatCannotRun) {
  Input input = smallInput();
  input.population = 0;
  EXPECT_TRUE(testing::failsWith([&] { startRun(1, input); }, FailureKind::Defect,
                                 "population in input json must be at least 1."));
}

// Notes each generation that the loop counts done, and asks for an end after generation `end_at`.
class FinishObserver : public GenerationObserver {
 public:
  void finished(RunState& run, std::int64_t g) override {
    finished_generations.push_back(g);
    EXPECT_EQ(run.generation(), g + 1);
    if (g == end_at) run.requestEnd(RunOutcome::Reached);
  }
  std::vector<std::int64_t> finished_generations;
  std::int64_t end_at = -1;
};

TEST(DriverTest, TheLoopStepsToItsLastGenerationOrStopsWhereItIsAsked) {
  RunState run = startRun(5, smallInput());
  FinishObserver observer;
  run.addObserver(&observer);
  EXPECT_EQ(stepGenerations(run, 4), RunOutcome::Completed);
  EXPECT_EQ(observer.finished_generations, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  // Asked before each generation: the third time, before generation 7, it stops.
  int asked = 0;
  EXPECT_EQ(stepGenerations(run, 20, [&asked] { return ++asked == 3; }), RunOutcome::Interrupted);
  EXPECT_EQ(run.generation(), 7);
  EXPECT_EQ(stepGenerations(run, 6), RunOutcome::Completed);  // nothing left to run
  observer.end_at = 8;
  observer.finished_generations.clear();
  EXPECT_EQ(stepGenerations(run, 20), RunOutcome::Reached);
  EXPECT_EQ(observer.finished_generations, (std::vector<std::int64_t>{7, 8}));
  // The loop ends no run: its host does.
  EXPECT_EQ(run.outcome(), RunOutcome::Running);
}

TEST(DriverTest, ARunEndsOnceWithTheFirstOutcomeItIsGiven) {
  RunState run = startRun(5, smallInput());
  EndObserver observer;
  run.addObserver(&observer);
  run.end(3, RunOutcome::Running);  // no end at all
  EXPECT_EQ(run.outcome(), RunOutcome::Running);
  run.end(3, RunOutcome::Reached);
  run.end(4, RunOutcome::Failed);
  EXPECT_EQ(run.outcome(), RunOutcome::Reached);
  EXPECT_EQ(observer.ends,
            (std::vector<std::pair<std::int64_t, RunOutcome>>{{3, RunOutcome::Reached}}));
}

// The memory a host with 124 MiB available reports, from a meminfo file of its own.
std::string& fakeMeminfo() {
  static std::string path;
  return path;
}

std::size_t fakeHostAvailable() {
  return availableMemoryBytes({fakeMeminfo().c_str(), "/nonexistent", "/nonexistent", false});
}

// Walks come and go in every generation, and a run's watch counts them down as they go: it holds
// what the population's walks and the runner's pool of spare storage hold, and no more, through
// hundreds of thousands of walks, and looks at the memory once, on a host with less than 128 MiB
// available, where looking after every 64 MiB of walks taken once stopped the shipped
// configuration. The watch draws nothing: the run is the one an unwatched run makes.
TEST(DriverTest, AWatchedRunCountsItsWalksDownAndLooksOnlyAsTheyGrow) {
  fakeMeminfo() = ::testing::TempDir() + "driver_test_meminfo";
  std::ofstream(fakeMeminfo()) << "MemTotal: 200000 kB\nMemAvailable: 127000 kB\n";
  struct Case {
    std::string name;
    std::int64_t size, treasure_count, lifetime, population, bits;
    std::int64_t generations;
    std::uint64_t least_runs;
  };
  const Case cases[] = {
      {"the shipped configuration", 20, 10, 100, 200, 8, 20'000, 300'000},
      {"the medium configuration", 100, 50, 2000, 1000, 12, 200, 40'000},
  };
  for (const Case& c : cases) {
    Input input = smallInput();
    input.size = c.size;
    input.treasure_count = c.treasure_count;
    input.lifetime = c.lifetime;
    input.population = c.population;
    input.bits = c.bits;
    // One run after the other: the random source is the process's own.
    RunState plain = startRun(42, input);
    for (std::int64_t g = 1; g <= c.generations; ++g) generation(plain, g);
    const std::uint64_t plain_digest = digest(plain.turtles());
    RunState watched = startRun(42, input);
    watched.runner().memory() = MemoryWatch(fakeHostAvailable);
    for (std::int64_t g = 1; g <= c.generations; ++g) generation(watched, g);

    EXPECT_EQ(digest(watched.turtles()), plain_digest) << c.name;
    EXPECT_EQ(watched.runner().memory().looks(), 1U) << c.name;
    EXPECT_GT(watched.work().runs, c.least_runs) << c.name << ": the walks taken in all";
    std::size_t population_walks = 0;
    for (const TurtleRef& turtle : watched.turtles()) population_walks += walkBytes(*turtle);
    // The pool keeps a few buffers, each at most an eighth and a few entries larger than a walk.
    const auto longest = static_cast<std::size_t>(c.lifetime + 1);
    const std::size_t pool = PathPool::kMostBuffers * 2 * sizeof(PathCoordinate) *
                             (longest + longest / 8 + PathPool::kFewEntries);
    EXPECT_GE(watched.runner().memory().held(), population_walks) << c.name;
    EXPECT_LE(watched.runner().memory().held(), population_walks + pool) << c.name;
  }
  std::filesystem::remove(fakeMeminfo());
}

}  // namespace
}  // namespace turtles
