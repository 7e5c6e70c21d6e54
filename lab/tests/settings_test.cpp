// --set on turtles-lab run: each value set to its default is the run of turtles, byte for byte; any
// other value changes the run and gives the same run again on any number of threads and across a
// resume; a bad setting is refused before any output, with the configuration's own message.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab_process.hpp"
#include "parameters.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

// A population of 30 with 12-bit genomes, which refills in lanes, on a map of size 8.
const GoldenCase kCase = goldenCase("walk_size8_pop30");

// The best turtles of generations 0 … G − 1 of the case's run with `extra` arguments.
std::string bestOf(const fs::path& dir, std::int64_t generations,
                   const std::vector<std::string>& extra) {
  std::vector<std::string> args{"run",        "--generations", std::to_string(generations),
                                "--seed",     kCase.seed,      "--best",
                                "best.jsonl", "--every",       "7"};
  args.insert(args.end(), extra.begin(), extra.end());
  const ProcessResult result = runLabIn(dir, args, kCase.input_json);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return fileText(dir / "best.jsonl");
}

TEST(SettingsTest, EveryValueSetToItsDefaultIsTheRunOfTurtles) {
  ProcessOptions options;
  options.args = {kCase.seed};
  options.input_json = kCase.input_json;
  options.stdin_text = "\n\n";  // the reports of 0, 500 and 1000
  const std::string printed = maskCpuTime(runTurtles(options).out);
  TempDir dir;
  const std::string plain_best = bestOf(dir.path(), 1001, {});
  std::vector<std::string> settings;
  for (const ParameterEntry& entry : parameterTable()) {
    settings.push_back(std::string(entry.name) + "=" + std::string(entry.default_value));
  }
  // The configuration's own values, and the rules' rate in another form.
  const nlohmann::json config = nlohmann::json::parse(kCase.input_json);
  for (const auto& [key, value] : config.items()) settings.push_back(key + "=" + value.dump());
  settings.push_back("instruction_set=anybit");
  settings.push_back("mutation_rate=6/202");
  for (const std::string& setting : settings) {
    SCOPED_TRACE(setting);
    const ProcessResult lab =
        runLabIn(dir.path(),
                 {"run", "--generations", "1001", "--seed", kCase.seed, "--reports", "reports.txt",
                  "--best", "best.jsonl", "--every", "7", "--set", setting},
                 kCase.input_json);
    ASSERT_EQ(lab.exit_status, 0) << lab.err;
    const std::string saved = maskCpuTime(fileText(dir.path() / "reports.txt"));
    ASSERT_GE(saved.size(), printed.size());
    EXPECT_EQ(saved.substr(0, printed.size()), printed);
    EXPECT_EQ(fileText(dir.path() / "best.jsonl"), plain_best);
  }
}

TEST(SettingsTest, AnotherValueChangesTheRunAndRunsTheSameOnAnyThreads) {
  TempDir dir;
  const std::string plain_best = bestOf(dir.path(), 200, {});
  // Each a value away from the rules', and where two write one value, the same run.
  const std::vector<std::vector<std::string>> cases = {
      {"mutation_rate=0.05", "mutation_rate=1/20", "mutation_rate=5e-2"},
      {"mutation_rate=0"},
      {"selection_steepness=0.3"},
      {"selection_scale=0.9"},
      {"selection_floor=0.05"},
      {"population=31"}};
  for (const std::vector<std::string>& forms : cases) {
    SCOPED_TRACE(forms.front());
    const std::string one = bestOf(dir.path(), 200, {"--threads", "1", "--set", forms.front()});
    EXPECT_NE(one, plain_best);
    EXPECT_EQ(bestOf(dir.path(), 200, {"--threads", "3", "--set", forms.front()}), one);
    for (const std::string& form : forms) {
      EXPECT_EQ(bestOf(dir.path(), 200, {"--set", form}), one) << form;
    }
  }
  // A record of a run away from the rules names its parameters; trace replays it as it is.
  const std::string best = bestOf(dir.path(), 3, {"--set", "selection_floor=0.5"});
  const nlohmann::json record = nlohmann::json::parse(best.substr(0, best.find('\n')));
  EXPECT_EQ(record["parameters"]["selection_floor"], 0.5);
  EXPECT_EQ(record["parameters"]["mutation_rate"], "3/101");
  const ProcessResult trace = runLabIn(dir.path(), {"trace", "--best", "best.jsonl"});
  EXPECT_EQ(trace.exit_status, 0) << trace.err;
  EXPECT_TRUE(
      nlohmann::json::parse(plain_best.substr(0, plain_best.find('\n'))).contains("lifetime"));
  EXPECT_EQ(plain_best.find("parameters"), std::string::npos);
  // The last of a name counts.
  EXPECT_EQ(bestOf(dir.path(), 200, {"--set", "mutation_rate=0.5", "--set", "mutation_rate=3/101"}),
            plain_best);
}

TEST(SettingsTest, ARunResumedGoesOnWithItsSettings) {
  TempDir dir;
  const std::vector<std::string> set = {
      "--set", "mutation_rate=0.1", "--set", "selection_floor=0.1", "--set", "lifetime=30"};
  const std::string straight = bestOf(dir.path(), 120, set);
  std::vector<std::string> first = set;
  first.insert(first.end(), {"--checkpoint", "run.ckpt", "--manifest", "run.json"});
  bestOf(dir.path(), 50, first);
  const ProcessResult resumed =
      runLabIn(dir.path(), {"resume", "run.ckpt", "--generations", "120", "--threads", "2"});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_EQ(fileText(dir.path() / "best.jsonl"), straight);
  const nlohmann::json manifest = nlohmann::json::parse(fileText(dir.path() / "run.json"));
  EXPECT_EQ(manifest["parameters"],
            nlohmann::json::parse(R"({"mutation_rate":"1/10","selection_steepness":0.08,
                                      "selection_scale":0.98,"selection_floor":0.1})"));
  EXPECT_EQ(manifest["configuration"]["lifetime"], 30);
  EXPECT_EQ(manifest["generations_done"], 120);
}

TEST(SettingsTest, ABadSettingIsRefusedBeforeAnyOutput) {
  struct Case {
    std::string setting;
    int exit_status;
    std::string message;  // a line of standard error
  };
  const std::vector<Case> cases = {
      {"mutation_rat=0.1", 105,
       "--set: no configuration value or parameter is named mutation_rat (did you mean "
       "mutation_rate?)"},
      {"popluation=3", 105,
       "--set: no configuration value or parameter is named popluation (did you mean "
       "population?)"},
      {"zzz=1", 105, "--set: no configuration value or parameter is named zzz"},
      {"=1", 105, "--set: is not NAME=VALUE"},
      {"mutation_rate", 105, "--set: is not NAME=VALUE"},
      {"mutation_rate=1.5", 105,
       "--set: mutation_rate is 1.5, not a probability: a fraction A/B of whole numbers with A ≤ "
       "B, or a decimal number in [0, 1] with at most 19 decimal places"},
      {"selection_scale=-1", 105, "--set: selection_scale is -1, not a number in [0, 1]"},
      {"selection_steepness=nan", 105,
       "--set: selection_steepness is nan, not a finite number of at least 0"},
      {"size=abc", 1,
       "Error: unhandled exception: Incorrect JSON kind. Wanted '{JInt}' in '.size' but got "
       "'JString'. [JsonKindError]"},
      {"bits=12.5", 1,
       "Error: unhandled exception: Incorrect JSON kind. Wanted '{JInt}' in '.bits' but got "
       "'JFloat'. [JsonKindError]"},
      {"instruction_set=3", 1,
       "Error: unhandled exception: Incorrect JSON kind. Wanted '{JNull, JString}' in "
       "'.instruction_set' but got 'JInt'. [JsonKindError]"},
      {"bits=40", 1,
       "Error: unhandled exception: bits in input json must be between 4 and 32 (inclusive). "
       "[Defect]"},
      {"treasure_count=65", 1,
       "Error: unhandled exception: treasure_count in input json must be at most size * size. "
       "[Defect]"},
      {"instruction_set=cubic", 1, "Error: unhandled exception: Unknown instruction set. [Defect]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    TempDir dir;
    const ProcessResult result =
        runLabIn(dir.path(),
                 {"run", "--generations", "5", "--stats", "stats.csv", "--manifest", "run.json",
                  "--set", "lifetime=20", "--set", c.setting},
                 kCase.input_json);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    EXPECT_NE(result.err.find(c.message + "\n"), std::string::npos) << result.err;
    if (c.exit_status == 1) {
      // The report says which setting or settings it comes from.
      EXPECT_NE(result.err.find("In "), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("--set " + c.setting), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "stats.csv"));
    EXPECT_FALSE(fs::exists(dir.path() / "run.json"));
  }
}

}  // namespace
}  // namespace turtles::testing
