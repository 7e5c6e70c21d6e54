// The whole program's report, compared with reviewed golden output, and its ends on a broken
// or full standard output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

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

// One piece of the report's bytes: a control sequence (CSI, its numbers, its final byte) or one
// printed character.
struct Piece {
  char command = 0;          // 'm' (SGR), 'f' (HVP), 'J' (ED); 0 for a printed character
  std::vector<int> numbers;  // the sequence's numbers
  char character = 0;        // the printed character
};

std::vector<Piece> piecesOf(const std::string& report) {
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < report.size();) {
    Piece piece;
    if (report.compare(at, 2, "\x1b[") == 0 && at + 2 < report.size()) {
      int number = 0;
      for (at += 2; at < report.size() && (isDigit(report[at]) || report[at] == ';'); ++at) {
        if (report[at] == ';') {
          piece.numbers.push_back(number);
          number = 0;
        } else {
          number = number * 10 + (report[at] - '0');
        }
      }
      piece.numbers.push_back(number);
      piece.command = at < report.size() ? report[at++] : '?';
    } else {
      piece.character = report[at++];
    }
    pieces.push_back(piece);
  }
  return pieces;
}

DrawnReport drawnReport(const std::string& report) {
  DrawnReport drawn;
  const std::vector<Piece> pieces = piecesOf(report);
  const Piece none;
  const auto at = [&](std::size_t k) -> const Piece& {
    return k < pieces.size() ? pieces[k] : none;
  };
  const auto isSgr = [&](std::size_t k) {
    return at(k).command == 'm' && at(k).numbers.size() == 1;
  };
  const auto isHvp = [&](std::size_t k) {
    return at(k).command == 'f' && at(k).numbers.size() == 2;
  };
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    // A legend row: the cursor placed, the swatch, a black space, the label.
    if (isHvp(k) && isSgr(k + 1) && at(k + 2).character == ' ' && isSgr(k + 3) &&
        at(k + 3).numbers[0] == 40 && at(k + 4).character == ' ') {
      std::string label;
      for (std::size_t d = k + 5; isDigit(at(d).character); ++d) label += at(d).character;
      if (!label.empty()) drawn.legend_labels[at(k).numbers[1]].push_back(label);
    }
    // A hotmap cell: its background, the cursor placed, the tile.
    if (isSgr(k) && isHvp(k + 1) && (at(k + 2).character == ' ' || at(k + 2).character == 'T')) {
      drawn.cell_backgrounds[{at(k + 1).numbers[0], at(k + 1).numbers[1]}] = at(k).numbers[0];
    }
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
