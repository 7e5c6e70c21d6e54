// The whole program's report, compared with reviewed golden output, and its ends on a broken
// or full standard output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/process.hpp"

namespace turtles::testing {
namespace {

const std::filesystem::path kGoldenDir = std::filesystem::path(TURTLES_SOURCE_DIR) / "tests/golden";
const std::string kEofLine = "Error: unhandled exception: EOF reached [EOFError]";
const std::string kStillInput =
    R"({"size": 10, "treasure_count": 3, "lifetime": 0, "population": 100, )"
    R"("instruction_set": "anybit", "bits": 8})";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(ReportTest, ThreeReportsMatchTheGoldenOutput) {
  // Each name has <name>.json (the input.json), <name>.seed and <name>.out in tests/golden;
  // tests/golden/regenerate.sh writes the .out files.
  for (const char* name : {"still_size10_pop100", "walk_size8_pop30", "tiny_size5_pop9"}) {
    const std::filesystem::path base = kGoldenDir / name;
    ProcessOptions options;
    options.args = {trimmed(fileText(base.string() + ".seed"))};
    options.input_json = fileText(base.string() + ".json");
    options.stdin_text = "\n\n";
    const ProcessResult result = runTurtles(options);
    const std::string golden = fileText(base.string() + ".out");
    ASSERT_FALSE(golden.empty()) << name;
    EXPECT_EQ(maskCpuTime(result.out), maskCpuTime(golden)) << name;
    EXPECT_EQ(lastLine(result.err), kEofLine) << name;
    EXPECT_EQ(result.exit_status, 1) << name;
  }
}

// What a still population's first report draws, read from its bytes: the legend labels by
// screen column and the background of every hotmap cell by (row, column).
struct DrawnReport {
  std::map<int, std::vector<std::string>> legend_labels;
  std::map<std::pair<int, int>, int> cell_backgrounds;
  std::vector<std::string> lines;
};

DrawnReport drawnReport(const std::string& report) {
  DrawnReport drawn;
  const std::regex legend_row("\x1b\\[(\\d+);(\\d+)f\x1b\\[\\d+m \x1b\\[40m (\\d+)");
  for (std::sregex_iterator it(report.begin(), report.end(), legend_row), end; it != end; ++it) {
    drawn.legend_labels[std::stoi((*it)[2])].push_back((*it)[3]);
  }
  const std::regex cell("\x1b\\[(\\d+)m\x1b\\[(\\d+);(\\d+)f[ T]");
  for (std::sregex_iterator it(report.begin(), report.end(), cell), end; it != end; ++it) {
    drawn.cell_backgrounds[{std::stoi((*it)[2]), std::stoi((*it)[3])}] = std::stoi((*it)[1]);
  }
  std::istringstream text(report);
  for (std::string line; std::getline(text, line);) drawn.lines.push_back(line);
  return drawn;
}

TEST(ReportTest, AStillPopulationColoursOnlyTheCentre) {
  ProcessOptions options;
  options.args = {"42"};
  options.input_json = kStillInput;
  const ProcessResult result = runTurtles(options);
  EXPECT_EQ(lastLine(result.err), kEofLine);
  DrawnReport drawn = drawnReport(result.out);

  // Columns 1, 13 and 25 start the All, Notable and Best legends of a 10 by 10 map.
  using Labels = std::vector<std::string>;
  EXPECT_EQ(drawn.legend_labels[1], (Labels{"0", "5", "10", "20", "33", "50", "100"}));
  EXPECT_EQ(drawn.legend_labels[13], (Labels{"0", "0", "0", "0", "0", "0", "1"}));
  EXPECT_EQ(drawn.legend_labels[25], (Labels{"0", "0", "0", "0", "0", "0", "1"}));

  // The centre cell (5, 5) is on screen row 16, in columns 6, 18 and 30.
  ASSERT_EQ(drawn.cell_backgrounds.size(), 300U);
  for (const auto& [cell, background] : drawn.cell_backgrounds) {
    const auto [row, column] = cell;
    const bool centre = row == 16 && (column == 6 || column == 18 || column == 30);
    EXPECT_EQ(background, centre ? 45 : 49) << "row " << row << " column " << column;
  }
  ASSERT_GE(drawn.lines.size(), 9U);
  EXPECT_EQ(drawn.lines[8], "Notable turtles: 0");
  EXPECT_EQ(drawn.lines[5], "Standard deviation: 0.0");
}

TEST(ReportTest, AFullStandardOutputEndsWithIOError) {
  ProcessOptions options;
  options.args = {"42"};
  options.input_json = kStillInput;
  options.stdout_path = "/dev/full";
  const ProcessResult result = runTurtles(options);
  EXPECT_EQ(lastLine(result.err),
            "Error: unhandled exception: errno: 28 `No space left on device` [IOError]");
  EXPECT_EQ(result.exit_status, 1);
}

TEST(ReportTest, AClosedPipeOnStandardOutputEndsWithIOError) {
  // Endless Enter presses keep the reports coming until head has gone; the shell records the
  // program's own status, which a death by SIGPIPE would turn into 141.
  TempDir dir;
  std::ofstream(dir.path() / "input.json") << kStillInput;
  const std::string command = "cd '" + dir.path().string() + "' && { yes '' | timeout 60 '" +
                              turtlesBinary() +
                              "' 42 2>err.txt; echo $? >status.txt; } | head -c 1000 >head.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(fileText(dir.path() / "head.txt").size(), 1000U);
  EXPECT_EQ(lastLine(fileText(dir.path() / "err.txt")),
            "Error: unhandled exception: errno: 32 `Broken pipe` [IOError]");
  EXPECT_EQ(trimmed(fileText(dir.path() / "status.txt")), "1");
}

}  // namespace
}  // namespace turtles::testing
