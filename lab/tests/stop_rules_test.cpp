// The stop rules of turtles-lab run and resume: each ends the run after the generation that meets
// it, with its outcome in the manifest and the exit status, and leaves the bytes of the same run
// without the rule up to there; a run that a rule stopped goes on when resumed with the rule
// changed or dropped; a condition that means nothing is refused before any file is written.
#include "running/stop_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "lab_process.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInput =
    R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200,)"
    R"( "instruction_set": "anybit", "bits": 8})";

// The statistics without their last column, the CPU time.
std::string withoutCpuSeconds(const std::string& csv) {
  return std::regex_replace(csv, std::regex(",[^,\n]*\n"), "\n");
}

// The first `count` lines of `text`, each with its line feed.
std::string firstLines(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t k = 0; k < count && end != std::string::npos; ++k) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return end == std::string::npos ? text : text.substr(0, end);
}

// The top score of each row of a statistics file.
std::vector<std::int64_t> topScores(const std::string& csv) {
  std::vector<std::int64_t> tops;
  const std::vector<std::string> lines = linesOf(csv);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::string field = lines[k];
    for (int column = 0; column < 4; ++column) field = field.substr(field.find(',') + 1);
    tops.push_back(std::stoll(field.substr(0, field.find(','))));
  }
  return tops;
}

nlohmann::json manifestIn(const fs::path& dir) {
  return nlohmann::json::parse(fileText(dir / "manifest.json"));
}

std::vector<std::string> recordedRun(const std::string& generations) {
  return {"run",           "--generations", generations, "--seed",     "11",
          "--stats",       "stats.csv",     "--best",    "best.jsonl", "--manifest",
          "manifest.json", "--checkpoint",  "run.ckpt"};
}

// Whether the rows show the rule met at the last generation and at no earlier one.
using MetCheck = bool (*)(const std::vector<std::int64_t>& tops);

struct RuleCase {
  const char* name;
  std::vector<std::string> rule;
  const char* outcome;
  int exit_status;
  MetCheck met;  // none for the wall time, which the rows do not show
};

const RuleCase kRuleCases[] = {
    {"until",
     {"--until", "top_score>=700"},
     "reached",
     0,
     [](const std::vector<std::int64_t>& tops) {
       return tops.back() >= 700 &&
              std::all_of(tops.begin(), tops.end() - 1, [](std::int64_t top) { return top < 700; });
     }},
    {"until_spaced", {"--until", " mean_score > 500 "}, "reached", 0, nullptr},
    {"stagnation",
     {"--stagnation", "50"},
     "stagnant",
     0,
     [](const std::vector<std::int64_t>& tops) {
       // The top score rose at the 51st generation from the end, and not after it.
       const auto rise = tops.end() - 51;
       return tops.size() > 51 && *std::max_element(tops.begin(), rise) < *rise &&
              *std::max_element(rise, tops.end()) == *rise;
     }},
    {"max_seconds", {"--max-seconds", "0.3"}, "time-limit", lab::kTimeLimitExitStatus, nullptr},
};

class StopRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(StopRuleTest, EndsWithItsOutcomeAsAPrefixOfTheRunWithoutIt) {
  const RuleCase& rule = GetParam();
  TempDir dir;
  std::vector<std::string> args = recordedRun("100000000");
  args.insert(args.end(), rule.rule.begin(), rule.rule.end());
  const ProcessResult stopped = runLabIn(dir.path(), args, kInput);
  ASSERT_EQ(stopped.exit_status, rule.exit_status) << stopped.err;
  EXPECT_NE(stopped.err.find("To go on: turtles-lab resume run.ckpt"), std::string::npos)
      << stopped.err;
  const nlohmann::json manifest = manifestIn(dir.path());
  EXPECT_EQ(manifest["outcome"], rule.outcome);
  const std::int64_t done = manifest["generations_done"];
  ASSERT_GT(done, 0);
  const std::string stats = withoutCpuSeconds(fileText(dir.path() / "stats.csv"));
  EXPECT_EQ(static_cast<std::int64_t>(linesOf(stats).size()), done + 1);
  if (rule.met != nullptr) {
    EXPECT_TRUE(rule.met(topScores(stats))) << stats;
  }

  // The same run without the rule, a few generations longer: the stopped one is its beginning.
  TempDir reference;
  const ProcessResult longer =
      runLabIn(reference.path(), recordedRun(std::to_string(done + 5)), kInput);
  ASSERT_EQ(longer.exit_status, 0) << longer.err;
  const std::string want = withoutCpuSeconds(fileText(reference.path() / "stats.csv"));
  EXPECT_TRUE(firstLines(want, static_cast<std::size_t>(done) + 1) == stats);
  EXPECT_TRUE(firstLines(fileText(reference.path() / "best.jsonl"),
                         static_cast<std::size_t>(done)) == fileText(dir.path() / "best.jsonl"));

  // Its checkpoint, the end's, goes on to the bytes of the longer run once the rule is dropped.
  const ProcessResult resumed = runLabIn(dir.path(), {"resume", "run.ckpt", "--no-stop-rules",
                                                      "--generations", std::to_string(done + 5)});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_TRUE(withoutCpuSeconds(fileText(dir.path() / "stats.csv")) == want);
  EXPECT_TRUE(fileText(dir.path() / "best.jsonl") == fileText(reference.path() / "best.jsonl"));
  EXPECT_EQ(manifestIn(dir.path())["outcome"], "completed");
}

INSTANTIATE_TEST_SUITE_P(Rules, StopRuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& rule_info) {
                           return std::string(rule_info.param.name);
                         });

TEST(StopRuleResume, KeepsTheRulesAndGoesOnWhenOneIsChanged) {
  TempDir dir;
  std::vector<std::string> args = recordedRun("100000");
  args.insert(args.end(), {"--until", "top_score>=700", "--stagnation", "100000"});
  ASSERT_EQ(runLabIn(dir.path(), args, kInput).exit_status, 0);
  const std::int64_t done = manifestIn(dir.path())["generations_done"];
  const std::string stats = fileText(dir.path() / "stats.csv");

  // The rule that ended it, kept as it was, would end it again: nothing runs, nothing changes.
  const ProcessResult kept = runLabIn(dir.path(), {"resume", "run.ckpt"});
  EXPECT_EQ(kept.exit_status, 0) << kept.err;
  EXPECT_NE(kept.err.find("met its --until top_score>=700; nothing to do"), std::string::npos)
      << kept.err;
  EXPECT_TRUE(fileText(dir.path() / "stats.csv") == stats);

  // A higher bar goes on from there, and the other rule is still the checkpoint's.
  const ProcessResult raised =
      runLabIn(dir.path(), {"resume", "run.ckpt", "--until", "top_score>=790"});
  ASSERT_EQ(raised.exit_status, 0) << raised.err;
  const nlohmann::json manifest = manifestIn(dir.path());
  EXPECT_EQ(manifest["outcome"], "reached");
  const std::vector<std::int64_t> tops =
      topScores(withoutCpuSeconds(fileText(dir.path() / "stats.csv")));
  ASSERT_GT(static_cast<std::int64_t>(tops.size()), done);
  EXPECT_GE(tops.back(), 790);
  EXPECT_LT(*std::max_element(tops.begin(), tops.end() - 1), 790);
  // The resume that had nothing to do left no trace.
  EXPECT_EQ(manifest["resumes"].size(), 1U);
}

TEST(StopRuleReplay, AForkStopsByItsOwnRule) {
  TempDir dir;
  ASSERT_EQ(runLabIn(dir.path(), recordedRun("10"), kInput).exit_status, 0);
  const ProcessResult fork = runLabIn(
      dir.path(), {"replay", "run.ckpt", "--seed", "5", "--generations", "100000", "--stats",
                   "fork.csv", "--manifest", "fork.json", "--until", "top_score>=700"});
  ASSERT_EQ(fork.exit_status, 0) << fork.err;
  EXPECT_EQ(nlohmann::json::parse(fileText(dir.path() / "fork.json"))["outcome"], "reached");
  const std::vector<std::int64_t> tops = topScores(fileText(dir.path() / "fork.csv"));
  ASSERT_GE(tops.size(), 2U);
  EXPECT_GE(tops.back(), 700);
  EXPECT_LT(*std::max_element(tops.begin(), tops.end() - 1), 700);
}

// Conditions that mean nothing, each refused with what is wrong before any file is written,
// by run and by resume alike.
struct BadCondition {
  const char* text;
  const char* message;
};

const BadCondition kBadConditions[] = {
    {"top_scor>=2900", "no statistics column top_scor; did you mean top_score?"},
    {"fitness>1", "no statistics column fitness; the columns are generation, population,"},
    {"top_score=>2900", "no comparison =>"},
    {"mrca_depth>3", "mrca_depth is a column of --diversity, which a stop rule does not read"},
    {"top_score=2900", "no comparison ="},
    {"top_score>=", "\"\" after >= is not a finite number"},
    {"top_score>=29OO", "\"29OO\" after >= is not a finite number"},
    {"top_score>=1e999", "is not a finite number"},
    {">=2900", "no column before >="},
    {"top_score", "not a condition COLUMN OP NUMBER"},
    {"", "not a condition COLUMN OP NUMBER"},
};

TEST(StopRuleConditions, AMeaninglessConditionIsRefusedBeforeAnyFile) {
  TempDir dir;
  std::ofstream(dir.path() / "input.json") << kInput;
  // A checkpoint to resume, from a run whose rules were fine.
  ASSERT_EQ(runLabIn(dir.path(),
                     {"run", "--generations", "3", "--seed", "11", "--checkpoint", "run.ckpt"})
                .exit_status,
            0);
  for (const BadCondition& bad : kBadConditions) {
    const ProcessResult run = runLabIn(
        dir.path(), {"run", "--generations", "3", "--stats", "stats.csv", "--until", bad.text});
    EXPECT_EQ(run.exit_status, 1) << bad.text << ": " << run.err;
    EXPECT_NE(run.err.find(std::string("--until ") + bad.text + ": "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(bad.message), std::string::npos) << bad.text << ": " << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "stats.csv")) << bad.text;
    const ProcessResult resume =
        runLabIn(dir.path(), {"resume", "run.ckpt", "--generations", "5", "--until", bad.text});
    EXPECT_EQ(resume.exit_status, 1) << bad.text << ": " << resume.err;
    EXPECT_NE(resume.err.find(bad.message), std::string::npos) << bad.text << ": " << resume.err;
  }
}

TEST(StopRuleConditions, EachComparisonHoldsWhereItShould) {
  lab::StatisticsRow row;
  row.stats.top_score = 700;
  row.stats.mean_score = 512.5;
  struct Case {
    const char* text;
    bool holds;
  };
  const Case cases[] = {
      {"top_score>=700", true},    {"top_score>700", false},   {"top_score<=700", true},
      {"top_score<700", false},    {"top_score==700", true},   {"top_score!=700", false},
      {"top_score >= 701", false}, {"mean_score>512.4", true}, {"mean_score<5.125e2", false},
      {"mean_score!=512", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lab::parseUntil(c.text).holdsFor(row), c.holds) << c.text;
  }
}

}  // namespace
}  // namespace turtles::testing
