// Runs that are stopped and resumed: whatever the moment of the stop (SIGKILL, also while a
// checkpoint is written; SIGINT; SIGTERM) and however often, the outputs in the end are the bytes
// of the same run done without a stop, CPU times aside. Checkpoints that are not whole are
// refused, and a finished run is extended to the bytes of a longer one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "checkpoints/checkpoint.hpp"
#include "checkpoints/digest.hpp"
#include "e2e/tmux.hpp"
#include "lab_process.hpp"
#include "outputs/compression.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

// The statistics without their last column, the CPU time.
std::string withoutCpuSeconds(const std::string& csv) {
  return std::regex_replace(csv, std::regex(",[^,\n]*\n"), "\n");
}

// What a run leaves that must not depend on its stops; the history's files where the run wrote
// them.
struct Outputs {
  std::string stats;
  std::string best;
  std::string reports;
  std::string phylogeny;
  std::string lineage;
  std::string population;
};

// The best turtles are written compressed: gzip in one scenario, zstd in the other, so that a
// kill is seen to lose no more than a row of either and the resume to append whole members. The
// bytes themselves are compared, which the text's equality follows from; the text is read to
// see that it is there.
Outputs outputsIn(const fs::path& dir, const std::string& best = "best.jsonl") {
  const std::string bytes = fileText(dir / best);
  if (const lab::Compression compression = lab::compressionOf(best);
      compression != lab::Compression::None) {
    EXPECT_FALSE(lab::decompressed(bytes, compression, std::size_t{1} << 30).empty()) << best;
  }
  return {withoutCpuSeconds(fileText(dir / "stats.csv")),
          bytes,
          maskCpuTime(fileText(dir / "reports.txt")),
          fileText(dir / "phylogeny.csv"),
          fileText(dir / "lineage.jsonl"),
          fileText(dir / "population.jsonl")};
}

void expectSameOutputs(const Outputs& got, const Outputs& want, const std::string& what) {
  // Compared as booleans first: a failure should not print megabytes.
  EXPECT_TRUE(got.stats == want.stats) << what << ": the statistics differ";
  EXPECT_TRUE(got.best == want.best) << what << ": the best turtles differ";
  EXPECT_TRUE(got.reports == want.reports) << what << ": the reports differ";
  EXPECT_TRUE(got.phylogeny == want.phylogeny) << what << ": the phylogenies differ";
  EXPECT_TRUE(got.lineage == want.lineage) << what << ": the lines of descent differ";
  EXPECT_TRUE(got.population == want.population) << what << ": the snapshots differ";
  EXPECT_FALSE(want.stats.empty());
}

std::vector<std::string> temporaryFilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp") != std::string::npos) {
      names.push_back(entry.path().filename());
    }
  }
  return names;
}

// A configuration, how long it runs and how often it checkpoints. The first spends its time in
// generations, the second, with genomes of 2048 words, in writing checkpoints, so that many
// stops fall inside a write. Both have outputs that hold nothing before the end (the phylogeny,
// the line of descent, the one best turtle of --best-at end) when most stops come. The third
// ends by a stop rule whose count goes on across every stop, long before its generations.
struct Scenario {
  const char* name;
  const char* input_json;
  const char* generations;
  const char* checkpoint_every;
  const char* best_at;
  const char* best;                  // the name of the best turtles' file
  const char* stagnation = nullptr;  // --stagnation K, or none
};

constexpr Scenario kScenarios[] = {
    {"generations",
     R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200,)"
     R"( "instruction_set": "anybit", "bits": 8})",
     "1500", "5", "every", "best.jsonl.gz"},
    {"checkpoint_writes",
     R"({"size": 20, "treasure_count": 8, "lifetime": 40, "population": 150,)"
     R"( "instruction_set": "anybit", "bits": 14})",
     "150", "1", "end", "best.jsonl.zst"},
    {"stagnation_rule",
     R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200,)"
     R"( "instruction_set": "anybit", "bits": 8})",
     "5000", "5", "every", "best.jsonl", "400"},
};

std::vector<std::string> runArgs(const Scenario& scenario, bool with_checkpoint) {
  // The diversity's columns, and the phylogeny's snapshots, come from the history that the
  // checkpoint keeps.
  std::vector<std::string> args{"run",
                                "--generations",
                                scenario.generations,
                                "--seed",
                                "11",
                                "--stats",
                                "stats.csv",
                                "--diversity",
                                "--best",
                                scenario.best,
                                "--best-at",
                                scenario.best_at,
                                "--reports",
                                "reports.txt",
                                "--phylogeny",
                                "phylogeny.csv",
                                "--phylogeny-every",
                                "40",
                                "--lineage",
                                "lineage.jsonl"};
  if (scenario.stagnation != nullptr) {
    args.insert(args.end(), {"--stagnation", scenario.stagnation});
  }
  if (with_checkpoint) {
    args.insert(args.end(),
                {"--checkpoint", "run.ckpt", "--checkpoint-every", scenario.checkpoint_every});
  }
  return args;
}

class KillAndResumeTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(KillAndResumeTest, EveryStopAndResumeEndsInTheBytesOfTheRunWithoutStops) {
  const Scenario& scenario = GetParam();
  TempDir reference_dir;
  std::ofstream(reference_dir.path() / "input.json") << scenario.input_json;
  // The reference has no checkpoint at all: keeping them changes nothing either.
  const ProcessResult reference = runLabIn(reference_dir.path(), runArgs(scenario, false));
  ASSERT_EQ(reference.exit_status, 0) << reference.err;
  const Outputs want = outputsIn(reference_dir.path(), scenario.best);
  // How long a generation takes with its checkpoint, to scatter the stops inside generations.
  TempDir timed_dir;
  std::ofstream(timed_dir.path() / "input.json") << scenario.input_json;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(runLabIn(timed_dir.path(), runArgs(scenario, true)).exit_status, 0);
  // The generations that the run does, which a stop rule may end early.
  const auto generations = static_cast<std::int64_t>(linesOf(want.stats).size()) - 1;
  ASSERT_GT(generations, 100);
  const double generation_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
          .count() /
      static_cast<double>(generations);

  // Twelve runs a scenario, each stopped one to three times before it is let finish: 24 stops,
  // twice as many SIGKILLs as SIGINTs and SIGTERMs. A stop comes once the run has written the
  // rows of a generation drawn at random among those left, and a random part of a generation's
  // time later: in the next generation, or in the write of its checkpoint.
  constexpr int kSignals[] = {SIGKILL, SIGINT, SIGKILL, SIGTERM};
  std::mt19937 random(20261224);
  std::uniform_real_distribution<double> part(0.0, 1.0);
  int stops = 0;
  int resumes = 0;
  for (int job = 0; job < 12; ++job) {
    TempDir dir;
    std::ofstream(dir.path() / "input.json") << scenario.input_json;
    const int planned = 1 + job % 3;
    bool finished = false;
    bool killed = false;
    for (int attempt = 0; attempt < planned + 3 && !finished; ++attempt) {
      const std::string what = std::string(scenario.name) + " job " + std::to_string(job) +
                               " attempt " + std::to_string(attempt);
      const auto rows = [&dir] {
        return static_cast<std::int64_t>(linesOf(fileText(dir.path() / "stats.csv")).size()) - 1;
      };
      const bool resume = fs::exists(dir.path() / "run.ckpt");
      resumes += resume ? 1 : 0;
      // (Only a SIGKILL in the instant between the link and the rename of a checkpoint's write
      // leaves its temporary name, which the next run or resume removes.)
      if (!killed) {
        EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{}) << what;
      }
      const std::int64_t from = resume ? std::max<std::int64_t>(rows(), 0) : 0;
      LabProcess lab(
          dir.path(), dir.path(),
          resume ? std::vector<std::string>{"resume", "run.ckpt"} : runArgs(scenario, true));
      const int signal_number = kSignals[(job + attempt) % 4];
      if (attempt < planned) {
        const std::int64_t target =
            std::uniform_int_distribution<std::int64_t>(from, generations - 2)(random);
        while (rows() < target && lab.running()) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(
            std::chrono::duration<double, std::milli>(part(random) * generation_ms));
        lab.signal(signal_number);
      }
      const ProcessResult result = lab.wait();
      killed = signal_number == SIGKILL;
      if (result.exit_status == 0) {
        finished = true;
        continue;
      }
      ++stops;
      if (signal_number == SIGKILL) {
        EXPECT_EQ(result.signal, SIGKILL) << what << ": " << result.err;
      } else if (result.signal != signal_number) {
        // A stop before the handlers are armed ends the process by the signal, before anything
        // is written; any later one finishes the generation and exits.
        EXPECT_EQ(result.exit_status, 128 + signal_number) << what << ": " << result.err;
        EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{}) << what;
        // A stop after a generation leaves a checkpoint and says how to go on from it.
        if (fs::exists(dir.path() / "run.ckpt")) {
          EXPECT_NE(result.err.find("turtles-lab resume run.ckpt"), std::string::npos) << what;
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
    ASSERT_TRUE(finished) << scenario.name << " job " << job << " never finished";
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{}) << job;
    expectSameOutputs(outputsIn(dir.path(), scenario.best), want,
                      std::string(scenario.name) + " job " + std::to_string(job));
  }
  // Nearly every stop came before the end of its run, and most after a checkpoint: the resume
  // did the work, not a fresh run.
  EXPECT_GE(stops, 20);
  EXPECT_GE(resumes, 12);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, KillAndResumeTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& scenario_info) {
                           return std::string(scenario_info.param.name);
                         });

constexpr const char* kSmall =
    R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200,)"
    R"( "instruction_set": "anybit", "bits": 8})";

std::vector<std::string> smallRun(const std::string& generations, const std::string& best_at,
                                  const std::string& every = "1") {
  return {"run",          "--generations", generations,  "--seed",       "4",
          "--stats",      "stats.csv",     "--every",    every,          "--best",
          "best.jsonl",   "--best-at",     best_at,      "--reports",    "reports.txt",
          "--checkpoint", "run.ckpt",      "--manifest", "manifest.json"};
}

// A run with every output, among them those that hold nothing before the end (the phylogeny, the
// line of descent, the one best turtle of --best-at end), checkpointed by the clock.
std::vector<std::string> everyOutput(const std::string& generations) {
  return {"run",       "--generations", generations,    "--seed",           "5",
          "--stats",   "stats.csv",     "--best",       "best.jsonl",       "--best-at",
          "end",       "--reports",     "reports.txt",  "--phylogeny",      "phylogeny.csv",
          "--lineage", "lineage.jsonl", "--population", "population.jsonl", "--population-every",
          "100",       "--checkpoint",  "run.ckpt"};
}

TEST(ResumeTest, ARunStoppedBySigintOrSigtermResumesToTheOutputsOfARunNeverStopped) {
  TempDir reference;
  ASSERT_EQ(runLabIn(reference.path(), everyOutput("20000"), kSmall).exit_status, 0);
  const Outputs want = outputsIn(reference.path());
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    std::ofstream(dir.path() / "input.json") << kSmall;
    // Stopped long before its end, then resumed to the reference's end.
    LabProcess lab(dir.path(), dir.path(), everyOutput("100000000"));
    ASSERT_TRUE(
        eventually([&] { return linesOf(fileText(dir.path() / "stats.csv")).size() > 50; }));
    lab.signal(signal_number);
    const ProcessResult stopped = lab.wait();
    ASSERT_EQ(stopped.exit_status, 128 + signal_number) << stopped.err;
    EXPECT_NE(stopped.err.find("To go on: turtles-lab resume run.ckpt"), std::string::npos);
    for (const char* name : {"phylogeny.csv", "lineage.jsonl", "best.jsonl"}) {
      EXPECT_TRUE(fs::exists(dir.path() / name)) << name << " is gone";
    }
    const ProcessResult resumed =
        runLabIn(dir.path(), {"resume", "run.ckpt", "--generations", "20000"});
    ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
    expectSameOutputs(outputsIn(dir.path()), want, "stopped by " + std::to_string(signal_number));
  }
}

TEST(ResumeTest, AFinishedRunExtendsToTheBytesOfALongerRun) {
  // With --best-at end the one record is the last generation's, which the extension moves; with
  // --every 7 the rows of generations 599 and 899 are there only for being the last.
  for (const auto& [best_at, every] : {std::pair{"every", "1"}, std::pair{"end", "1"},
                                       std::pair{"every", "7"}, std::pair{"end", "7"}}) {
    TempDir longer;
    ASSERT_EQ(runLabIn(longer.path(), smallRun("1100", best_at, every), kSmall).exit_status, 0);
    TempDir extended;
    const ProcessResult first = runLabIn(extended.path(), smallRun("600", best_at, every), kSmall);
    ASSERT_EQ(first.exit_status, 0) << first.err;
    for (const char* generations : {"900", "1100"}) {
      const ProcessResult more =
          runLabIn(extended.path(), {"resume", "run.ckpt", "--generations", generations});
      ASSERT_EQ(more.exit_status, 0) << more.err;
    }
    const std::string what = std::string(best_at) + " every " + every;
    expectSameOutputs(outputsIn(extended.path()), outputsIn(longer.path()), what);
    const auto manifest = nlohmann::json::parse(fileText(extended.path() / "manifest.json"));
    EXPECT_EQ(manifest["generations_asked"], 1100);
    EXPECT_EQ(manifest["generations_done"], 1100);
    EXPECT_EQ(manifest["outcome"], "completed");
    ASSERT_EQ(manifest["resumes"].size(), 2U);
    EXPECT_EQ(manifest["resumes"][1]["from_generation"], 900);
    EXPECT_EQ(manifest["command_line"][1], "run");

    // A resume to where the run stands does nothing; one to fewer generations is refused.
    const ProcessResult same =
        runLabIn(extended.path(), {"resume", "run.ckpt", "--generations", "1100"});
    EXPECT_EQ(same.exit_status, 0) << same.err;
    expectSameOutputs(outputsIn(extended.path()), outputsIn(longer.path()), what);
    const ProcessResult fewer =
        runLabIn(extended.path(), {"resume", "run.ckpt", "--generations", "1000"});
    EXPECT_EQ(fewer.exit_status, 1);
    EXPECT_EQ(lastLine(fewer.err),
              "Error: unhandled exception: run.ckpt holds a run of 1100 generations done; it can "
              "go on to more, not to 1000 [ValueError]");
  }
}

// A run of `generations` recorded every `every`-th generation, its snapshots too, with the
// diversity's columns.
std::vector<std::string> cadencedRun(const std::string& generations, const std::string& every) {
  return {"run", "--generations", generations, "--seed", "4", "--stats", "stats.csv", "--every",
          every, "--best", "best.jsonl", "--population", "population.jsonl", "--population-every",
          every,
          // The best turtles on a cadence of their own, which the extension keeps apart; the
          // phylogeny's snapshots on the statistics' one.
          "--best-every", "3", "--phylogeny", "phylogeny.csv", "--phylogeny-every", every,
          "--diversity", "--checkpoint", "run.ckpt"};
}

TEST(ResumeTest, AnExtensionKeepsTheLastRowExactlyWhenItIsOnTheCadence) {
  // Ends on a multiple of the cadence (the last generation, 69, recorded only for being the
  // last) and on a multiple plus one (the last, 140, recorded anyway).
  TempDir longer;
  ASSERT_EQ(runLabIn(longer.path(), cadencedRun("148", "7"), kSmall).exit_status, 0);
  TempDir extended;
  ASSERT_EQ(runLabIn(extended.path(), cadencedRun("70", "7"), kSmall).exit_status, 0);
  for (const char* generations : {"140", "141", "148"}) {
    const ProcessResult more =
        runLabIn(extended.path(), {"resume", "run.ckpt", "--generations", generations});
    ASSERT_EQ(more.exit_status, 0) << more.err;
  }
  expectSameOutputs(outputsIn(extended.path()), outputsIn(longer.path()), "70 to 148 every 7");
}

TEST(ResumeTest, AResumeWithNothingToDoChangesNoFile) {
  const std::vector<std::string> files{"stats.csv", "best.jsonl", "population.jsonl", "run.ckpt",
                                       "manifest.json"};
  const auto bytesOf = [&files](const fs::path& dir) {
    std::vector<std::string> bytes;
    bytes.reserve(files.size());
    for (const std::string& name : files) bytes.push_back(fileText(dir / name));
    return bytes;
  };
  TempDir longer;
  ASSERT_EQ(runLabIn(longer.path(), cadencedRun("12", "2"), kSmall).exit_status, 0);
  TempDir dir;
  std::vector<std::string> args = cadencedRun("4", "2");
  args.insert(args.end(), {"--manifest", "manifest.json"});
  ASSERT_EQ(runLabIn(dir.path(), args, kSmall).exit_status, 0);
  const std::vector<std::string> before = bytesOf(dir.path());
  for (const std::vector<std::string>& again :
       {std::vector<std::string>{"resume", "run.ckpt"},
        std::vector<std::string>{"resume", "run.ckpt", "--generations", "4"}}) {
    const ProcessResult same = runLabIn(dir.path(), again);
    EXPECT_EQ(same.exit_status, 0) << same.err;
    EXPECT_EQ(same.err,
              "turtles-lab: run.ckpt holds all 4 generations of its run; nothing to do. To extend "
              "it: turtles-lab resume run.ckpt --generations G, with G above 4.\n");
    EXPECT_TRUE(bytesOf(dir.path()) == before) << "a file changed";
  }
  ASSERT_EQ(runLabIn(dir.path(), {"resume", "run.ckpt", "--generations", "12"}).exit_status, 0);
  expectSameOutputs(outputsIn(dir.path()), outputsIn(longer.path()), "4, then 4, then 12");
  EXPECT_EQ(nlohmann::json::parse(fileText(dir.path() / "manifest.json"))["resumes"].size(), 1U);
}

// The checkpoint's bytes with their checksum made again: what a checkpoint changed on purpose
// would be.
std::string resealed(std::string bytes) {
  const lab::Sha256 digest = lab::sha256(std::string_view(bytes).substr(0, bytes.size() - 32));
  bytes.replace(bytes.size() - 32, 32, reinterpret_cast<const char*>(digest.data()), 32);
  return bytes;
}

TEST(ResumeTest, AResumeThatFailsChangesNoFileAndAnOutputThatChangedIsRefused) {
  const std::vector<std::string> files{"stats.csv", "best.jsonl", "phylogeny.csv", "lineage.jsonl",
                                       "population.jsonl"};
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> spoil;
    std::string message;
  };
  const std::vector<Case> table{
      {"an output deleted", [](const fs::path& dir) { fs::remove(dir / "population.jsonl"); },
       "population.jsonl (errno: 2 `No such file or directory`)"},
      {"an output written by another run",
       [](const fs::path& dir) {
         ASSERT_EQ(
             runLabIn(dir, {"run", "--generations", "300", "--seed", "99", "--stats", "stats.csv"})
                 .exit_status,
             0);
       },
       "stats.csv is not the file that the run wrote: its bytes up to the checkpoint's length "
       "differ from those recorded; nothing was changed"},
      {"an output replaced by a FIFO, which no one will read",
       [](const fs::path& dir) {
         fs::remove(dir / "best.jsonl");
         ASSERT_EQ(::mkfifo((dir / "best.jsonl").c_str(), 0600), 0);
       },
       "best.jsonl (not a regular file) [IOError]"},
      {"an output replaced by a copy of itself",
       [](const fs::path& dir) {
         fs::copy_file(dir / "best.jsonl", dir / "copy.jsonl");
         fs::rename(dir / "copy.jsonl", dir / "best.jsonl");
       },
       "best.jsonl is not the file that the run wrote: it was replaced by another file since the "
       "checkpoint; nothing was changed"},
      {"an observer's state that is not the run's",
       [](const fs::path& dir) {
         std::string bytes = fileText(dir / "run.ckpt");
         // The census's count of hashes, one more than the population.
         const std::size_t at = bytes.find("observer/census") + 15 + 8;
         ++bytes[at];
         std::ofstream(dir / "run.ckpt", std::ios::binary | std::ios::trunc) << resealed(bytes);
       },
       "the census is not of this population"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> args{"run",
                                  "--generations",
                                  "40",
                                  "--seed",
                                  "7",
                                  "--stats",
                                  "stats.csv",
                                  "--best",
                                  "best.jsonl",
                                  "--phylogeny",
                                  "phylogeny.csv",
                                  "--lineage",
                                  "lineage.jsonl",
                                  "--population",
                                  "population.jsonl",
                                  "--checkpoint",
                                  "run.ckpt"};
    ASSERT_EQ(runLabIn(dir.path(), args, kSmall).exit_status, 0);
    c.spoil(dir.path());
    // A FIFO is not read: its reader would wait for ever.
    const auto contents = [&dir](const std::string& name) {
      const fs::path path = dir.path() / name;
      return fs::is_regular_file(path) ? fileText(path) : std::string("(no file)");
    };
    std::vector<std::string> before;
    before.reserve(files.size());
    for (const std::string& name : files) before.push_back(contents(name));
    const ProcessResult result =
        runLabIn(dir.path(), {"resume", "run.ckpt", "--generations", "60"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(lastLine(result.err).find(c.message), std::string::npos) << result.err;
    for (std::size_t k = 0; k < files.size(); ++k) {
      EXPECT_TRUE(contents(files[k]) == before[k]) << files[k] << " changed";
    }
  }
}

// The checkpoint's bytes with section `name` changed by `edit` and the checksum made again, so
// that a reader gets past the checksum to what the section says.
std::string withSectionEdited(const std::string& bytes, const std::string& name,
                              const std::function<void(std::string&)>& edit) {
  const std::size_t header = std::string_view("turtles-lab checkpoint\n").size() + 4 + 8;
  const auto number = [&bytes](std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t k = size; k-- > 0;)
      value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    return static_cast<std::size_t>(value);
  };
  const auto little = [](std::uint64_t value, std::size_t size) {
    std::string text;
    for (std::size_t k = 0; k < size; ++k) text += static_cast<char>(value >> (8 * k) & 0xff);
    return text;
  };
  std::string body;
  for (std::size_t at = header; at < bytes.size() - 32;) {
    const std::size_t name_size = number(at, 4);
    const std::string section = bytes.substr(at + 4, name_size);
    const std::size_t payload_size = number(at + 4 + name_size, 8);
    std::string payload = bytes.substr(at + 12 + name_size, payload_size);
    if (section == name) edit(payload);
    body += little(name_size, 4) + section + little(payload.size(), 8) + payload;
    at += 12 + name_size + payload_size;
  }
  const std::string signed_part = bytes.substr(0, header - 8) + little(body.size(), 8) + body;
  const lab::Sha256 digest = lab::sha256(signed_part);
  return signed_part + std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The same with the section's payload replaced whole.
std::string withSection(const std::string& bytes, const std::string& name,
                        const std::string& payload) {
  return withSectionEdited(bytes, name, [&payload](std::string& section) { section = payload; });
}

// The JSON section `name` of a checkpoint, changed by `edit`.
std::string withJson(const std::string& bytes, const std::string& name,
                     const std::function<void(nlohmann::json&)>& edit) {
  const lab::LoadedCheckpoint loaded = lab::decodeCheckpoint(bytes, "run.ckpt");
  nlohmann::json section = name == "resume" ? loaded.resume
                           : name == "run"  ? loaded.run
                                            : loaded.manifest;
  edit(section);
  return withSection(bytes, name, section.dump());
}

TEST(ResumeTest, AHostileCheckpointIsRefusedByNameAndChangesNoFile) {
  TempDir dir;
  std::vector<std::string> args{
      "run",           "--generations", "40",      "--seed",     "7",
      "--stats",       "stats.csv",     "--best",  "best.jsonl", "--phylogeny",
      "phylogeny.csv", "--checkpoint",  "run.ckpt"};
  ASSERT_EQ(runLabIn(dir.path(), args, kSmall).exit_status, 0);
  const std::string whole = fileText(dir.path() / "run.ckpt");
  fs::create_directory(dir.path() / "directory");
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // A CBOR array of one array of one … 200,000 deep.
  const std::string deep_cbor = std::string(200000, '\x81') + std::string(1, '\x80');
  std::string huge = whole.substr(0, 35);
  huge.replace(27, 8, std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8));
  struct Case {
    const char* what;
    std::string file;   // the checkpoint resumed, or empty for run.ckpt
    std::string bytes;  // run.ckpt's bytes
    std::string message;
  };
  const auto json = [&whole](const std::string& name,
                             const std::function<void(nlohmann::json&)>& edit) {
    return withJson(whole, name, edit);
  };
  const std::string nested_resumes = [&whole, &deep] {
    std::string text = lab::decodeCheckpoint(whole, "run.ckpt").manifest.dump();
    const std::string key = "\"resumes\":[]";
    text.replace(text.find(key), key.size(), "\"resumes\":" + deep);
    return withSection(whole, "manifest", text);
  }();
  const std::vector<Case> table{
      {"a directory", "directory", whole,
       "cannot read the checkpoint directory: it is not a regular file (a checkpoint is a file) "
       "[IOError]"},
      {"a device", "zero", whole,
       "cannot read the checkpoint zero: it is not a regular file (a checkpoint is a file) "
       "[IOError]"},
      {"a FIFO", "fifo", whole,
       "cannot read the checkpoint fifo: it is not a regular file (a checkpoint is a file) "
       "[IOError]"},
      {"a header that claims a body of 2^40 bytes", "", huge,
       "run.ckpt is truncated: it holds 35 of 1099511627843 bytes [ValueError]"},
      {"no outputs", "", json("resume", [](nlohmann::json& j) { j.erase("outputs"); }),
       "run.ckpt's resume is corrupt: outputs is missing [ValueError]"},
      {"a path that is a number", "",
       json("resume", [](nlohmann::json& j) { j["outputs"][0]["path"] = 42; }),
       "run.ckpt's resume is corrupt: outputs[0].path is not a string [ValueError]"},
      {"regular as a list", "",
       json("resume",
            [](nlohmann::json& j) { j["outputs"][0]["regular"] = nlohmann::json::array(); }),
       "run.ckpt's resume is corrupt: outputs[0].regular is not true or false [ValueError]"},
      {"a regular file recorded as none", "",
       json("resume", [](nlohmann::json& j) { j["outputs"][0]["regular"] = false; }),
       "is a regular file, but run.ckpt records it as none: it cannot be resumed [ValueError]"},
      {"a cadence of 0", "", json("resume", [](nlohmann::json& j) { j["options"]["every"] = 0; }),
       "run.ckpt's resume is corrupt: options.every is not an integer from 1 to "
       "9223372036854775807 [ValueError]"},
      {"an interval of 1e308 s", "",
       json("resume", [](nlohmann::json& j) { j["options"]["checkpoint_seconds"] = 1e308; }),
       "run.ckpt's resume is corrupt: options.checkpoint_seconds is not a number from 1e-09 to "
       "32000000.0 [ValueError]"},
      {"resumes that are an object", "",
       json("manifest", [](nlohmann::json& j) { j["resumes"] = nlohmann::json::object(); }),
       "run.ckpt's manifest is corrupt: resumes is not an array [ValueError]"},
      {"resumes nested 200,000 deep", "", nested_resumes,
       "run.ckpt's manifest nests deeper than 32 levels [ValueError]"},
      {"generations done 1e300", "",
       json("run", [](nlohmann::json& j) { j["generations_done"] = 1e300; }),
       "run.ckpt's run is corrupt: generations_done is not an integer from 0 to "
       "9223372036854775806 [ValueError]"},
      {"generations done -1", "",
       json("run", [](nlohmann::json& j) { j["generations_done"] = -1; }),
       "run.ckpt's run is corrupt: generations_done is not an integer from 0 to "
       "9223372036854775806 [ValueError]"},
      {"fewer generations done than rows", "",
       json("run", [](nlohmann::json& j) { j["generations_done"] = 5; }),
       "run.ckpt is corrupt: its --stats has 40 rows for 5 generations [ValueError]"},
      {"a history nested 200,000 deep", "", withSection(whole, "observer/history", deep_cbor),
       "run.ckpt's state of the observer history: the saved phylogeny nests deeper than it can "
       "[ValueError]"},
  };
  const std::vector<std::string> files{"stats.csv", "best.jsonl", "phylogeny.csv"};
  std::vector<std::string> before;
  before.reserve(files.size());
  for (const std::string& name : files) before.push_back(fileText(dir.path() / name));
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir.path() / "run.ckpt", std::ios::binary | std::ios::trunc) << c.bytes;
    const std::string checkpoint = c.file.empty() ? "run.ckpt" : c.file;
    const ProcessResult result =
        runLabIn(dir.path(), {"resume", checkpoint, "--generations", "60"});
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_TRUE(lastLine(result.err).ends_with(c.message)) << result.err;
    for (std::size_t k = 0; k < files.size(); ++k) {
      EXPECT_TRUE(fileText(dir.path() / files[k]) == before[k]) << files[k] << " changed";
    }
  }
}

TEST(ResumeTest, ACopiedRunDirectoryGoesOnWithItsOwnFiles) {
  TempDir longer;
  ASSERT_EQ(runLabIn(longer.path(), everyOutput("500"), kSmall).exit_status, 0);
  TempDir root;
  const fs::path original = root.path() / "original";
  const fs::path copy = root.path() / "copy";
  fs::create_directory(original);
  std::vector<std::string> args = everyOutput("300");
  args.insert(args.end(), {"--manifest", "manifest.json"});
  ASSERT_EQ(runLabIn(original, args, kSmall).exit_status, 0);
  fs::copy(original, copy, fs::copy_options::recursive);
  const Outputs kept = outputsIn(original);
  const std::string manifest = fileText(original / "manifest.json");
  // From another directory, by the copy's path.
  const ProcessResult more =
      runLabIn(root.path(), {"resume", "copy/run.ckpt", "--generations", "500"});
  ASSERT_EQ(more.exit_status, 0) << more.err;
  expectSameOutputs(outputsIn(copy), outputsIn(longer.path()), "the copy");
  expectSameOutputs(outputsIn(original), kept, "the original");
  EXPECT_EQ(fileText(original / "manifest.json"), manifest);
  EXPECT_EQ(nlohmann::json::parse(fileText(copy / "manifest.json"))["generations_done"], 500);
}

TEST(ResumeTest, ARunKilledEarlyHasACheckpointToGoOnFrom) {
  // The default interval is a minute; the first checkpoint comes after the first generation.
  TempDir reference;
  ASSERT_EQ(runLabIn(reference.path(), everyOutput("3000"), kSmall).exit_status, 0);
  TempDir dir;
  std::ofstream(dir.path() / "input.json") << kSmall;
  {
    LabProcess lab(dir.path(), dir.path(), everyOutput("100000000"));
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "run.ckpt"); }));
    lab.signal(SIGKILL);
    ASSERT_EQ(lab.wait().signal, SIGKILL);
  }
  const ProcessResult resumed =
      runLabIn(dir.path(), {"resume", "run.ckpt", "--generations", "3000"});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  expectSameOutputs(outputsIn(dir.path()), outputsIn(reference.path()), "killed early");

  // Where no checkpoint was ever written, the resume says so.
  const ProcessResult none = runLabIn(dir.path(), {"resume", "none.ckpt"});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(lastLine(none.err),
            "Error: unhandled exception: cannot open: none.ckpt (errno: 2 `No such file or "
            "directory`); no checkpoint was ever written there (a run writes its first after its "
            "first generation) [IOError]");
}

TEST(ResumeTest, ACheckpointThatIsNotWholeIsRefusedAndTheOutputsStayAsTheyAre) {
  TempDir dir;
  ASSERT_EQ(runLabIn(dir.path(), smallRun("50", "every"), kSmall).exit_status, 0);
  const std::string whole = fileText(dir.path() / "run.ckpt");
  const std::string stats = fileText(dir.path() / "stats.csv");
  std::string flipped = whole;
  flipped[whole.size() / 3] ^= 1;
  const std::pair<std::string, std::string> kCases[] = {
      {whole.substr(0, whole.size() - 40), "run.ckpt is truncated: it holds"},
      {flipped, "run.ckpt is corrupt: its checksum does not match its content"},
      {"{\"seed\": 4}\n", "run.ckpt is not a turtles-lab checkpoint"},
  };
  for (const auto& [bytes, message] : kCases) {
    std::ofstream(dir.path() / "run.ckpt", std::ios::binary | std::ios::trunc) << bytes;
    const ProcessResult result =
        runLabIn(dir.path(), {"resume", "run.ckpt", "--generations", "80"});
    EXPECT_EQ(result.exit_status, 1) << message;
    EXPECT_NE(lastLine(result.err).find(message), std::string::npos) << result.err;
    EXPECT_TRUE(fileText(dir.path() / "stats.csv") == stats) << message;
  }
}

// A checkpoint whose checksum holds but whose sections disagree with the run they describe is
// refused with a message that names the file and what disagrees: an output of an option that the
// run's options do not name (or one they name, missing), a genome of the wrong length.
TEST(ResumeTest, ACheckpointAtOddsWithItsRunNamesTheFileAndWhat) {
  TempDir dir;
  ASSERT_EQ(runLabIn(dir.path(), smallRun("20", "every"), kSmall).exit_status, 0);
  const std::string whole = fileText(dir.path() / "run.ckpt");
  const auto renameOutput = [](const std::string& from, const std::string& to) {
    return [from, to](std::string& payload) {
      nlohmann::json resume = nlohmann::json::parse(payload);
      for (auto& output : resume["outputs"]) {
        if (output["option"] == from) output["option"] = to;
      }
      payload = resume.dump();
    };
  };
  // The first turtle's genome one word short: its length field, then its last word gone. Words
  // of 8 bits take 2 bytes; the turtle's words start after the count, its flag, parent and length.
  const auto shortGenome = [](std::string& payload) {
    const std::size_t length_at = 8 + 1 + 8;
    payload[length_at] = static_cast<char>(payload[length_at] - 1);
    payload.erase(length_at + 8 + std::size_t{31} * 2, 2);
  };
  struct Case {
    std::string bytes;
    const char* message;
  };
  const Case kCases[] = {
      {withSectionEdited(whole, "resume", renameOutput("--stats", "--statz")),
       "run.ckpt is corrupt: it records an output of --statz, which its run's options do not name"},
      {withSectionEdited(whole, "resume", renameOutput("--stats", "--best")),
       "run.ckpt is corrupt: it records the output of --best twice"},
      {withSectionEdited(whole, "population", shortGenome),
       "run.ckpt's population has a genome of 31 words at turtle 0, where the configuration's "
       "genomes have 32"},
  };
  const std::string stats = fileText(dir.path() / "stats.csv");
  for (const Case& c : kCases) {
    std::ofstream(dir.path() / "run.ckpt", std::ios::binary | std::ios::trunc) << c.bytes;
    const ProcessResult result =
        runLabIn(dir.path(), {"resume", "run.ckpt", "--generations", "30"});
    EXPECT_EQ(result.exit_status, 1) << c.message;
    EXPECT_NE(lastLine(result.err).find(c.message), std::string::npos) << result.err;
    EXPECT_TRUE(fileText(dir.path() / "stats.csv") == stats) << c.message;
  }
  // The editor itself changes nothing else: a checkpoint rewritten as it was still resumes.
  std::ofstream(dir.path() / "run.ckpt", std::ios::binary | std::ios::trunc)
      << withSectionEdited(whole, "resume", [](std::string&) {});
  EXPECT_EQ(runLabIn(dir.path(), {"resume", "run.ckpt", "--generations", "30"}).exit_status, 0);
}

TEST(ResumeTest, TheManifestSaysHowTheRunWasMadeAndHowItEnded) {
  const std::string extinct_json =
      R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 5,)"
      R"( "instruction_set": "anybit", "bits": 8})";
  struct Case {
    const char* what;
    std::string input_json;
    std::string seed;
    int exit_status;
    const char* outcome;
    std::int64_t done;
  };
  const Case kCases[] = {
      {"completed", kSmall, "4", 0, "completed", 300},
      // Population 5 with seed 1 dies out in generation 107.
      {"extinct", extinct_json, "1", 3, "extinct", 108},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    std::vector<std::string> args = smallRun("300", "every");
    args[4] = c.seed;
    const ProcessResult result = runLabIn(dir.path(), args, c.input_json);
    ASSERT_EQ(result.exit_status, c.exit_status) << c.what << ": " << result.err;
    const auto manifest = nlohmann::json::parse(fileText(dir.path() / "manifest.json"));
    const auto config = nlohmann::json::parse(c.input_json);
    EXPECT_EQ(manifest["outcome"], c.outcome) << c.what;
    EXPECT_EQ(manifest["generations_done"], c.done) << c.what;
    EXPECT_EQ(manifest["generations_asked"], 300) << c.what;
    EXPECT_EQ(manifest["seed"], std::stoll(c.seed)) << c.what;
    EXPECT_EQ(manifest["configuration"], config) << c.what;
    EXPECT_EQ(manifest["configuration_sha256"], lab::hexOf(lab::sha256(c.input_json)));
    EXPECT_EQ(manifest["version"], TURTLES_VERSION);
    EXPECT_EQ(manifest["treasures"].size(), 10U);
    // Every output with its rows: a CSV row and a best turtle per generation, a report per 500.
    ASSERT_EQ(manifest["outputs"].size(), 3U) << c.what;
    for (const auto& output : manifest["outputs"]) {
      const std::string text = fileText(output["path"].get<std::string>());
      EXPECT_EQ(output["bytes"], text.size()) << c.what;
      const std::int64_t rows = output["option"] == "--reports" ? 1 : c.done;
      EXPECT_EQ(output["rows"], rows) << c.what << " " << output["option"];
    }
    EXPECT_EQ(linesOf(fileText(dir.path() / "stats.csv")).size(), c.done + 1U) << c.what;
  }

  // A stop is an interruption, and the manifest inside the checkpoint says so too.
  TempDir dir;
  std::ofstream(dir.path() / "input.json") << kSmall;
  LabProcess lab(dir.path(), dir.path(), smallRun("1000000", "every"));
  while (linesOf(fileText(dir.path() / "stats.csv")).size() < 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  lab.signal(SIGINT);
  const ProcessResult stopped = lab.wait();
  ASSERT_EQ(stopped.exit_status, 130) << stopped.err;
  const auto manifest = nlohmann::json::parse(fileText(dir.path() / "manifest.json"));
  EXPECT_EQ(manifest["outcome"], "interrupted");
  EXPECT_EQ(manifest["generations_done"].get<std::size_t>() + 1,
            linesOf(fileText(dir.path() / "stats.csv")).size());
  const lab::LoadedCheckpoint checkpoint = lab::readCheckpoint((dir.path() / "run.ckpt").string());
  EXPECT_EQ(checkpoint.manifest["outcome"], "interrupted");
  EXPECT_EQ(checkpoint.manifest["generations_done"], manifest["generations_done"]);

  // A resume keeps the start of the run it goes on with.
  TempDir resumed;
  ASSERT_EQ(runLabIn(resumed.path(), smallRun("20", "every"), kSmall).exit_status, 0);
  std::string bytes = fileText(resumed.path() / "run.ckpt");
  const std::string key = "\"start_time\":\"";
  const std::size_t at = bytes.find(key);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + key.size(), 20, "2000-01-01T00:00:00Z");
  std::ofstream(resumed.path() / "run.ckpt", std::ios::binary | std::ios::trunc) << resealed(bytes);
  const ProcessResult more =
      runLabIn(resumed.path(), {"resume", "run.ckpt", "--generations", "30"});
  ASSERT_EQ(more.exit_status, 0) << more.err;
  EXPECT_EQ(nlohmann::json::parse(fileText(resumed.path() / "manifest.json"))["start_time"],
            "2000-01-01T00:00:00Z");
}

}  // namespace
}  // namespace turtles::testing
