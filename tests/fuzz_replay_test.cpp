// Every saved input of every fuzz target, fed to that target's entry point in the ordinary suite,
// so that each compiler and sanitizer build that runs the suite replays the corpora too. A target
// that finds a fault aborts, which fails the test that fed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The targets' entry points, renamed by the build so that they link into one program; the
// checkpoint reader's where the companion is built.
#if TURTLES_WITH_LAB
extern "C" int checkpointFuzzEntry(const std::uint8_t* data, std::size_t size);
#endif
extern "C" int configFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int runFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int seedFuzzEntry(const std::uint8_t* data, std::size_t size);

namespace turtles {
namespace {

namespace fs = std::filesystem;

struct Target {
  std::string name;  // fuzz/<name>_fuzz.cpp, fed from fuzz/corpus/<name>/
  int (*entry)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
#if TURTLES_WITH_LAB
    {"checkpoint", checkpointFuzzEntry},
#endif
    {"config", configFuzzEntry},
    {"run", runFuzzEntry},
    {"seed", seedFuzzEntry},
};

const fs::path kFuzzDir = fs::path(TURTLES_SOURCE_DIR) / "fuzz";

// The files of the target's corpus and of its saved regressions, in name order.
std::vector<fs::path> savedInputs(const std::string& name) {
  std::vector<fs::path> inputs;
  for (const fs::path& dir :
       {kFuzzDir / "corpus" / name, kFuzzDir / "regressions" / (name + "_fuzz")}) {
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<std::uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzReplayTest, EveryTargetHasAnEntryHereAndACorpus) {
  std::vector<std::string> sources;
  for (const fs::directory_entry& entry : fs::directory_iterator(kFuzzDir)) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with("_fuzz.cpp")) continue;
    if (!TURTLES_WITH_LAB && file == "checkpoint_fuzz.cpp") continue;
    sources.push_back(file.substr(0, file.size() - 9));
  }
  std::sort(sources.begin(), sources.end());
  std::vector<std::string> known;
  for (const Target& target : kTargets) known.push_back(target.name);
  EXPECT_EQ(sources, known) << "a fuzz target without a replay here, or the other way round";
  for (const Target& target : kTargets)
    EXPECT_FALSE(savedInputs(target.name).empty()) << target.name;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EverySavedInputRunsClean) {
  const Target& target = GetParam();
  for (const fs::path& path : savedInputs(target.name)) {
    // Named before the run: a finding aborts, and the log then ends with the input's name.
    std::fprintf(stderr, "replaying %s\n", path.c_str());
    const std::vector<std::uint8_t> bytes = bytesOf(path);
    EXPECT_EQ(target.entry(bytes.data(), bytes.size()), 0) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzTargets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& target) {
                           return target.param.name;
                         });

}  // namespace
}  // namespace turtles
