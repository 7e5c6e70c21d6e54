// A lab run that outgrows the memory it may have ends as turtles does, with "out of memory" and
// status 1, where the kernel would kill it without a word: and, unlike turtles, with its files
// cut back to its last whole generation and its last checkpoint as it was. Each case runs in a
// memory cgroup made for it, and is skipped where none can be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/process.hpp"
#include "failure_of.hpp"
#include "history/phylogeny.hpp"
#include "lab_process.hpp"
#include "memory_cgroup.hpp"
#include "runtime/failure.hpp"
#include "runtime/memory.hpp"
#include "sanitizer.hpp"

namespace turtles::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// As the lab and the module have it: a want of memory raises, for the test to see.
class RaisedOutOfMemory {
 public:
  RaisedOutOfMemory() { raiseOutOfMemory(true); }
  ~RaisedOutOfMemory() { raiseOutOfMemory(false); }
  RaisedOutOfMemory(const RaisedOutOfMemory&) = delete;
  RaisedOutOfMemory& operator=(const RaisedOutOfMemory&) = delete;
};

// A phylogeny that keeps every taxon grows without end: it counts what its taxa hold, which the
// history tells its watch after each change, and asks the watch before its taxa's array or a
// taxon's changes grow, so that a run ends while it can still write. With 4 MiB to give, it stops
// short of them, where 20 000 taxa of up to 512 changes each would take 60 MB.
TEST(MemoryLimitsTest, APhylogenyAsksItsWatchBeforeItGrowsAndCountsWhatItHolds) {
  const RaisedOutOfMemory raising;
  // The system as the watch sees it: what is left of 4 MiB once the phylogeny has its part.
  static std::size_t held = 0;
  held = 0;
  MemoryWatch watch([]() -> std::size_t { return 4 * kMiB - std::min(held, 4 * kMiB); });
  lab::Phylogeny phylogeny(true);
  phylogeny.watchGrowth(&watch);
  const Genome root(12, std::vector<std::uint32_t>(512, 7));
  std::vector<std::uint32_t> words(512, 7);
  const lab::TaxonSlot first = phylogeny.addRoot(0, root);
  const std::size_t with_root = phylogeny.heldBytes();
  EXPECT_GE(with_root, 512 * Genome::bytesPerWord(12));
  std::size_t added = 0;
  std::size_t told = 0;
  const std::optional<Failure> failure = testing::failureOf([&] {
    for (lab::TaxonSlot parent = first; added < 20'000; ++added) {
      const lab::TaxonSlot child = phylogeny.addChild(parent, static_cast<std::int64_t>(added) + 1);
      // Every child differs from the root in one word more than the last, up to all of them.
      words[added % words.size()] ^= 1;
      phylogeny.describe(child, root, Genome(12, words));
      watch.changed(told, phylogeny.heldBytes());
      told = phylogeny.heldBytes();
      held = told;
      parent = child;
    }
  });
  EXPECT_TRUE(testing::isFailure(failure, FailureKind::MemoryError, "out of memory"));
  EXPECT_GT(added, 100u);
  EXPECT_LT(phylogeny.heldBytes(), 4 * kMiB);
  // What the taxa hold is what they were given: each one's record and its changes' room.
  std::size_t changes = 0;
  for (lab::TaxonSlot slot = 0; slot <= added; ++slot) {
    changes += phylogeny.taxon(slot).changes.capacity();
  }
  EXPECT_GE(phylogeny.heldBytes(),
            with_root + added * sizeof(lab::Taxon) + changes * sizeof(lab::WordChange));
}

TEST(MemoryLimitsTest, ARunBeyondItsCgroupEndsWithOutOfMemoryAndKeepsItsWholeGenerations) {
  struct Case {
    std::string name;
    std::string config;
    std::vector<std::string> args;
    std::size_t limit;
  };
  const std::string medium =
      fileText(std::filesystem::path(TURTLES_SOURCE_DIR) / "configs" / "medium.json");
  const std::vector<Case> cases = {
      // A 128 MiB genome held by the population, by the phylogeny's root and, at a checkpoint,
      // by the file made in memory (with seed 3 it lives for three generations): the history
      // once went through a tree of JSON, and its copy and its section were let past the look
      // when the file's room had been reserved before them.
      {"bits 28 with its phylogeny and a checkpoint at every generation",
       R"({"size": 20, "treasure_count": 300, "lifetime": 200, "population": 1,
           "instruction_set": "anybit", "bits": 28})",
       {"--seed", "3", "--generations", "40", "--phylogeny", "phylogeny.csv", "--checkpoint-every",
        "1"},
       700 * kMiB},
      // Every taxon kept: about 130 bytes a turtle born, 260 MB in 2000 generations.
      {"the medium configuration keeping every taxon",
       medium,
       {"--seed", "42", "--generations", "20000", "--phylogeny", "phylogeny.csv", "--phylogeny-all",
        "--checkpoint-every", "500"},
       256 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (kUnderAddressSanitizer) {
      GTEST_SKIP() << "AddressSanitizer's shadow and quarantine take memory that no watch sees";
    }
    const MemoryCgroup cgroup(c.limit);
    if (!cgroup.made()) GTEST_SKIP() << "no memory cgroup can be made here: " << cgroup.whyNot();
    TempDir dir;
    ProcessOptions options;
    options.program = labBinary();
    options.args = {"run",          "--config", "config.json", "--stats",      "stats.csv",
                    "--checkpoint", "run.ckpt", "--manifest",  "manifest.json"};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    options.cgroup_procs = cgroup.procsFile();
    options.timeout_seconds = 120;
    { std::ofstream(dir.path() / "config.json") << c.config; }
    const ProcessResult result = runTurtlesIn(dir.path(), options);
    EXPECT_EQ(result.signal, 0) << "killed";
    EXPECT_EQ(result.exit_status, 1);
    ASSERT_EQ(result.err, "out of memory\n");
    // Every row written is a whole generation's, and the manifest counts them.
    const nlohmann::json manifest = nlohmann::json::parse(fileText(dir.path() / "manifest.json"));
    EXPECT_EQ(manifest["outcome"], "failed");
    const std::string stats = fileText(dir.path() / "stats.csv");
    ASSERT_TRUE(stats.ends_with('\n'));
    const std::int64_t done = manifest["generations_done"].get<std::int64_t>();
    EXPECT_GT(done, 0);
    EXPECT_EQ(lineCount(stats), static_cast<std::size_t>(done) + 1);
    // The last checkpoint taken is whole: a resume from it (with all the memory there is) goes on
    // from its generation.
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "run.ckpt"));
    ProcessOptions resume;
    resume.program = labBinary();
    resume.args = {"resume", "run.ckpt", "--generations", std::to_string(done + 1)};
    resume.timeout_seconds = 120;
    const ProcessResult resumed = runTurtlesIn(dir.path(), resume);
    EXPECT_EQ(resumed.signal, 0);
    EXPECT_EQ(resumed.err.find("corrupt"), std::string::npos) << resumed.err;
    EXPECT_EQ(lineCount(fileText(dir.path() / "stats.csv")), static_cast<std::size_t>(done) + 2)
        << resumed.err;
  }
}

}  // namespace
}  // namespace turtles::testing
