// Checkpoints: a run restored from one is the run that wrote it, turtle for turtle, draw for draw
// and count for count; a file that is not a whole checkpoint of a known format is refused with a
// message that names it; observers' states go to their own sections.
#include "checkpoints/checkpoint.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "checkpoints/restore.hpp"
#include "config.hpp"
#include "driver.hpp"
#include "e2e/process.hpp"
#include "failure_of.hpp"
#include "runtime/random.hpp"

// The calls that make a replaced file durable, noted in order while a test asks for them: this
// program's own fsync and rename stand in for the C library's, which they call.
namespace {
// Null except while a test listens, when it points to that test's own vector; the test sets it
// back to null before the vector goes out of scope.
std::vector<std::string>* durability_calls = nullptr;
}  // namespace

// With C linkage and the C library's signature, this definition is the one that calls from this
// program reach. RTLD_NEXT finds the definition after it in the search order, the C library's, and
// the static keeps the result after the first call.
extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  if (durability_calls != nullptr) {
    struct stat status {};
    ::fstat(fd, &status);
    // Only the kind of the descriptor tells the sync of the contents from that of the directory
    // entry.
    durability_calls->push_back(S_ISDIR(status.st_mode) ? "fsync directory" : "fsync file");
  }
  return real(fd);
}

// The call is noted before it is made, so a rename that fails is in the list as well.
extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real =
      reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  if (durability_calls != nullptr) durability_calls->push_back("rename");
  return real(from, to);
}

namespace turtles::lab {
namespace {

using turtles::testing::failureOf;
using turtles::testing::TempDir;

// Everything of a run between two generations that the next ones depend on or report.
struct TurtleState {
  std::vector<std::uint32_t> words;
  bool evaluated;
  std::int64_t score, steps, x, y;
  std::vector<PathCoordinate> path_x, path_y;
  std::vector<std::uint8_t> found;
  std::int64_t parent;  // index of the remembered parent, −1 for none
  // The defaulted comparison covers every member, so a field added to the struct is compared
  // without more code, as long as snapshotOf fills it in.
  bool operator==(const TurtleState&) const = default;
};

// Two runs with equal snapshots agree in their turtles, in the position of the random stream and
// in their work counts, so a difference in any of these shows up at the generation where it
// begins.
struct Snapshot {
  std::vector<TurtleState> turtles;
  Rand random;
  std::vector<std::uint64_t> work;
  bool operator==(const Snapshot&) const = default;
};

// Copies a run's state into plain values that outlive its later steps. Parents become indices,
// because the turtles of a restored run are other objects than those of the run that wrote the
// checkpoint, and their pointers could not be compared.
Snapshot snapshotOf(const RunState& run) {
  Snapshot snapshot;
  for (const TurtleRef& turtle : run.turtles()) {
    std::int64_t parent = -1;
    // A parent that has been destroyed locks to null and one that has left the population matches
    // no entry, so both give −1, as does having no parent.
    const auto remembered = turtle->parent.lock();
    for (std::size_t k = 0; k < run.turtles().size(); ++k) {
      if (run.turtles()[k] == remembered) parent = static_cast<std::int64_t>(k);
    }
    snapshot.turtles.push_back({turtle->instructions.words(), turtle->evaluated, turtle->score,
                                turtle->steps, turtle->x, turtle->y, turtle->path_x, turtle->path_y,
                                turtle->found_treasures, parent});
  }
  // The random state is a global that runs share, not a member of RunState, so it is read
  // separately.
  snapshot.random = turtles::state;
  // Each entry holds a pointer to a member, so a count added to the table joins the comparison by
  // itself.
  for (const WorkCount& entry : kWorkCounts) snapshot.work.push_back(run.work().*entry.count);
  return snapshot;
}

// Runs the generation that the run's number points at and then moves the number on, which
// generation() leaves to its caller. The number is thus the next one to run: after six steps from
// 0 it is 6.
void step(RunState& run) {
  generation(run, run.generation());
  run.setGeneration(run.generation() + 1);
}

// The manifest and the resume notes are small marker objects, enough to see that each comes back
// in its own field.
CheckpointNotes notesFor(const std::string& configuration) {
  return {configuration, R"({"manifest":true})", {{"resume", "notes"}}};
}

// An observer with running state: the sum of the generations it saw.
class SumOfGenerations : public GenerationObserver, public CheckpointState {
 public:
  void scored(RunState& /*run*/, std::int64_t g) override { sum += g; }
  std::string checkpointSection() const override { return "sum"; }
  std::string saveState(const RunState& /*run*/) const override {
    ByteWriter out;
    out.u64(static_cast<std::uint64_t>(sum));
    return out.bytes();
  }
  // Reads back the single 64-bit number that saveState wrote; expectEnd makes a section with
  // surplus bytes an error instead of ignoring them.
  void loadState(const RunState& /*run*/, std::string_view bytes) override {
    ByteReader in(bytes, "the sum");
    sum = static_cast<std::int64_t>(in.u64());
    in.expectEnd();
  }
  std::int64_t sum = 0;
};

// For each word size the run does six generations, writes a checkpoint and does 15 more, with a
// snapshot after each. The restored run must then match the snapshot at the checkpoint and every
// later one, which also catches state that is lost at first without visible effect.
TEST(CheckpointTest, ARestoredRunGoesOnAsTheRunThatWroteIt) {
  // 4-bit genomes make clones (children that adopt their parent's results) common; 11-bit ones
  // keep words in 16 bits and make nearly every child new; 17-bit ones keep them in 32.
  for (const std::int64_t bits : {4, 11, 17}) {
    const std::string configuration =
        R"({"size": 14, "treasure_count": 5, "lifetime": 40, "population": 40,)"
        R"( "instruction_set": "anybit", "bits": )" +
        std::to_string(bits) + "}";
    RunState run = startRun(-5, parseInput(configuration));
    SumOfGenerations sum;
    run.addObserver(&sum);
    for (int g = 0; g < 6; ++g) step(run);
    CheckpointState* const states[] = {&sum};
    const std::string bytes = encodeCheckpoint(run, notesFor(configuration), states);
    const Snapshot at_checkpoint = snapshotOf(run);
    std::vector<Snapshot> later;
    for (int g = 0; g < 15; ++g) {
      step(run);
      later.push_back(snapshotOf(run));
    }

    // The first run has moved the global random state on by 15 generations. Setting it to a fixed
    // other value makes sure that the resumed run can only match if restoreRun puts the saved
    // state back.
    turtles::state = kDefaultRandSeed;
    const LoadedCheckpoint checkpoint = decodeCheckpoint(bytes, "mem.ckpt");
    EXPECT_EQ(checkpoint.manifest, nlohmann::json({{"manifest", true}}));
    EXPECT_EQ(checkpoint.resume, nlohmann::json({{"resume", "notes"}}));
    RunState resumed = restoreRun(checkpoint);
    SumOfGenerations resumed_sum;
    CheckpointState* const resumed_states[] = {&resumed_sum};
    // States are restored through the list of checkpoint states, not through the run's observers,
    // so this works before the observer is added. It has to be added before the next step, or it
    // would miss generation 6.
    restoreObservers(checkpoint, resumed, resumed_states);
    resumed.addObserver(&resumed_sum);
    EXPECT_EQ(resumed.generation(), 6);
    // A new observer starts from 0, so the 15 can only come from its section.
    EXPECT_EQ(resumed_sum.sum, 0 + 1 + 2 + 3 + 4 + 5);
    ASSERT_TRUE(snapshotOf(resumed) == at_checkpoint) << "bits " << bits;
    for (std::size_t g = 0; g < later.size(); ++g) {
      step(resumed);
      // A fatal check, since after the first difference every later generation would most likely
      // differ too.
      ASSERT_TRUE(snapshotOf(resumed) == later[g]) << "bits " << bits << ", generation " << g;
    }
    // Both have now seen generations 0 to 20, whose sum is 210: 15 from the checkpoint and 195
    // from the steps after it.
    EXPECT_EQ(resumed_sum.sum, sum.sum);
  }
}

// The bytes of a small checkpoint after one generation, with no observer sections, for tests that
// damage the file.
std::string checkpointBytes() {
  const std::string configuration =
      R"({"size": 10, "treasure_count": 3, "lifetime": 20, "population": 12,)"
      R"( "instruction_set": "anybit", "bits": 6})";
  RunState run = startRun(3, parseInput(configuration));
  step(run);
  return encodeCheckpoint(run, notesFor(configuration), {});
}

TEST(CheckpointTest, ARestoredRunHasItsParametersAndAnOldCheckpointTheDefaults) {
  const std::string configuration =
      R"({"size": 10, "treasure_count": 3, "lifetime": 20, "population": 12,)"
      R"( "instruction_set": "anybit", "bits": 6})";
  Input changed = parseInput(configuration);
  changed.lifetime = 33;  // as --set lifetime=33 leaves it, which the text does not say
  const EvolutionParameters parameters{{1, 7}, {0.25, 0.5, 0.125}};
  RunState run = startRun(3, changed, parameters);
  step(run);
  // The notes carry the original configuration text with a lifetime of 20, so the 33 can only
  // survive in the input that the checkpoint stores beside it.
  const LoadedCheckpoint checkpoint =
      decodeCheckpoint(encodeCheckpoint(run, notesFor(configuration), {}), "mem.ckpt");
  const RunState restored = restoreRun(checkpoint);
  EXPECT_EQ(restored.parameters(), parameters);
  EXPECT_EQ(restored.input(), changed);

  // A checkpoint from before the parameters: the configuration's text, the rules' parameters.
  LoadedCheckpoint old = checkpoint;
  // Without these two keys the restore has to fall back: to the default parameters, and to the
  // input parsed from the configuration's text, where the lifetime is 20 again.
  old.run.erase("parameters");
  old.run.erase("input");
  const RunState restored_old = restoreRun(old);
  EXPECT_TRUE(restored_old.parameters().isDefault());
  EXPECT_EQ(restored_old.input(), parseInput(configuration));

  LoadedCheckpoint corrupt = checkpoint;
  // Puts a bare number where the checkpoint had its own value; the refusal must name the key, so
  // that a user can find it.
  corrupt.run["parameters"]["selection_floor"] = 2;
  const auto failure = failureOf([&corrupt] { restoreRun(corrupt); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), FailureKind::ValueError);
  EXPECT_NE(failure->message().find("selection_floor"), std::string::npos) << failure->message();
}

TEST(CheckpointTest, AFileThatIsNotAWholeCheckpointOfThisFormatIsRefusedByName) {
  const std::string whole = checkpointBytes();
  const std::size_t size = whole.size();
  // Flipping one bit always changes the byte and leaves the length as it was, so the checks for
  // truncation pass and the checksum has to notice.
  const auto flipped = [&whole](std::size_t at) {
    std::string bytes = whole;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
  };
  std::string future = whole;
  // The first line takes bytes 0 to 22, so byte 23 is the first of the number. The change also
  // breaks the checksum, and the expected message shows that the format is judged before it.
  future[23] = 2;  // the format number follows the first line
  const std::tuple<const char*, std::string, const char*> kCases[] = {
      {"empty", "", "is not a turtles-lab checkpoint"},
      {"foreign", "generation,population\n0,200\n", "is not a turtles-lab checkpoint"},
      {"the first line only", whole.substr(0, 23), "is truncated: it ends inside its header"},
      {"cut in the header", whole.substr(0, 30), "is truncated: it ends inside its header"},
      {"cut in the body", whole.substr(0, size / 2), "is truncated: it holds"},
      {"cut in the checksum", whole.substr(0, size - 1), "is truncated: it holds"},
      {"longer", whole + "x", "is corrupt: it has bytes after its checksum"},
      {"a flipped byte in the body", flipped(size / 2), "is corrupt: its checksum does not match"},
      {"a flipped byte in the checksum", flipped(size - 3),
       "is corrupt: its checksum does not match"},
      {"a later format", future, "is a checkpoint of format 2, which turtles-lab"},
  };
  for (const auto& [what, bytes, message] : kCases) {
    const std::string& file = bytes;
    const auto failure = failureOf([&file] { decodeCheckpoint(file, "runs/a.ckpt"); });
    ASSERT_TRUE(failure.has_value()) << what;
    EXPECT_EQ(failure->kind(), FailureKind::ValueError) << what;
    // The message must open with the name that the caller gave, followed by a space; the fragment
    // of the case may stand anywhere after it.
    EXPECT_TRUE(failure->message().starts_with("runs/a.ckpt "))
        << what << ": " << failure->message();
    EXPECT_NE(failure->message().find(message), std::string::npos)
        << what << ": " << failure->message();
  }
  // The control: the same bytes unchanged decode, so the refusals above come from the damage.
  EXPECT_NO_THROW(decodeCheckpoint(whole, "runs/a.ckpt"));
}

TEST(CheckpointTest, EveryObserverFindsItsOwnSectionAndNoSectionIsLeftOver) {
  const std::string configuration =
      R"({"size": 10, "treasure_count": 3, "lifetime": 20, "population": 12,)"
      R"( "instruction_set": "anybit", "bits": 6})";
  RunState run = startRun(3, parseInput(configuration));
  SumOfGenerations sum;
  run.addObserver(&sum);
  step(run);
  CheckpointState* const with_sum[] = {&sum};
  const LoadedCheckpoint kept =
      decodeCheckpoint(encodeCheckpoint(run, notesFor(configuration), with_sum), "a.ckpt");
  // The run still has the observer, but sections are written for the states passed in, so this
  // checkpoint has none.
  const LoadedCheckpoint none =
      decodeCheckpoint(encodeCheckpoint(run, notesFor(configuration), {}), "b.ckpt");
  SumOfGenerations fresh;
  CheckpointState* const wanting[] = {&fresh};
  const auto missing = failureOf([&] { restoreObservers(none, run, wanting); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->message(), "b.ckpt has no state of the observer sum that the run needs");
  // The opposite case: a section that nobody claims is an error too, because state dropped in
  // silence would make the resumed run differ.
  const auto left_over = failureOf([&] { restoreObservers(kept, run, {}); });
  ASSERT_TRUE(left_over.has_value());
  EXPECT_EQ(left_over->message(),
            "a.ckpt holds state of an observer sum that this turtles-lab does not have");
}

TEST(CheckpointTest, AWriteIsOnDiskBeforeItTakesTheNameAndTheNameAfter) {
  TempDir dir;
  ReplacedFile file((dir.path() / "run.ckpt").string(), ReplacedFile::Kind::Checkpoint);
  std::vector<std::string> calls;
  // Listening starts after the constructor, so the list holds the calls of the write alone.
  durability_calls = &calls;
  file.write("bytes");
  durability_calls = nullptr;
  // The order matters: a rename before the contents are synced could, after a crash, leave the
  // name on an incomplete file, and without the directory's sync the rename itself might be lost.
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync file", "rename", "fsync directory"}));
}

TEST(CheckpointTest, AStaleTemporaryThatAppearsDuringARunIsReplaced) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "run.ckpt";
  ReplacedFile file(path.string(), ReplacedFile::Kind::Checkpoint);
  file.write("first");
  // As a process killed between the link and the rename of its write leaves it.
  std::ofstream(path.string() + ".tmp") << "stale";
  // The stale file turned up after the constructor and a first write, so the write itself has to
  // cope with it; a check at construction would be too early.
  file.write("second");
  EXPECT_EQ(turtles::testing::fileText(path), "second");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(CheckpointTest, AWriteReplacesTheCheckpointWholeAndAFailedOneKeepsTheLastOne) {
  TempDir dir;
  const std::string path = (dir.path() / "run.ckpt").string();
  {
    // The block destroys the object before the directory is listed, so whatever it would still
    // remove at its end is gone by then.
    ReplacedFile file(path, ReplacedFile::Kind::Checkpoint);
    file.write("first");
    file.write("second, longer");
  }
  EXPECT_EQ(turtles::testing::fileText(path), "second, longer");
  // Nothing but the checkpoint is left in its directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  // The parent directory does not exist, and no write is called: the constructor alone has to
  // fail, which lets a run learn of a bad path before it computes anything.
  const auto failure = failureOf([&] {
    ReplacedFile((dir.path() / "missing" / "run.ckpt").string(), ReplacedFile::Kind::Checkpoint);
  });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), FailureKind::IOError);
  EXPECT_NE(failure->message().find("run.ckpt"), std::string::npos) << failure->message();
}

}  // namespace
}  // namespace turtles::lab
