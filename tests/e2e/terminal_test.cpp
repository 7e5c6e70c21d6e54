// The report as a person sees it: the program in a real terminal under tmux, read back with
// capture-pane and driven with send-keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/process.hpp"
#include "e2e/tmux.hpp"

namespace turtles::testing {
namespace {

constexpr int kSize = 10;
constexpr int kColumns = 100;  // the widest line, the percentiles, must not wrap
constexpr int kRows = kSize + 25;
// Nobody moves: the report is the same in every run.
const std::string kStillInput =
    R"({"size": 10, "treasure_count": 3, "lifetime": 0, "population": 100, )"
    R"("instruction_set": "anybit", "bits": 8})";

std::string row(const std::vector<std::string>& screen, int number) {
  return number >= 1 && number <= static_cast<int>(screen.size()) ? screen[number - 1] : "";
}

TEST(TerminalTest, ReportLayoutEnterAndCtrlC) {
  if (!Tmux::available()) GTEST_SKIP() << "tmux is missing";
  TempDir dir;
  std::ofstream(dir.path() / "input.json") << kStillInput;
  // The shell outlives Ctrl-C (a trap with a command resets to the default in its child) to
  // record how the program ended.
  std::ofstream(dir.path() / "run.sh")
      << "trap : INT\n'" << turtlesBinary() << "' 42 2>err.txt\necho $? >status.txt\n";
  Tmux tmux(dir.path());
  ASSERT_EQ(tmux.run("new-session -d -x " + std::to_string(kColumns) + " -y " +
                     std::to_string(kRows) + " -c '" + dir.path().string() + "' 'sh run.sh'"),
            0);

  const int pause_row = kSize + 20;
  std::vector<std::string> screen;
  const auto pausedAt = [&](const std::string& generation_line) {
    screen = tmux.screen();
    return row(screen, 1) == generation_line &&
           row(screen, pause_row) == "Press enter to continue.";
  };
  ASSERT_TRUE(eventually([&] { return pausedAt("Generation number: 0"); })) << screenText(screen);
  EXPECT_EQ(row(screen, 9), "Notable turtles: 0");
  EXPECT_EQ(row(screen, 10), "Hotmap of All/Notable/Best Turtles");
  // Map row y stands on screen row y + 11, in three copies at columns 1, s + 3 and 2s + 5:
  // each treasure shows as a "T" in the same place of every copy.
  int treasures = 0;
  for (int y = 0; y < kSize; ++y) {
    std::string cells = row(screen, y + 11);
    cells.resize(3 * kSize + 4, ' ');
    for (int x = 0; x < kSize; ++x) {
      EXPECT_EQ(cells[kSize + 2 + x], cells[x]) << "row " << y << " column " << x;
      EXPECT_EQ(cells[2 * kSize + 4 + x], cells[x]) << "row " << y << " column " << x;
      treasures += cells[x] == 'T' ? 1 : 0;
    }
    EXPECT_EQ(cells.substr(kSize, 2) + cells.substr(2 * kSize + 2, 2), "    ") << "row " << y;
  }
  EXPECT_EQ(treasures, 3);
  // Legends start in columns 1, s + 3 and 2s + 5; their last row holds the maxima.
  EXPECT_EQ(row(screen, kSize + 12), "  0           0           0");
  EXPECT_EQ(row(screen, kSize + 18), "  100         1           1");
  EXPECT_EQ(row(screen, kSize + 19), "");

  ASSERT_EQ(tmux.run("send-keys Enter"), 0);
  ASSERT_TRUE(eventually([&] { return pausedAt("Generation number: 500"); })) << screenText(screen);

  ASSERT_EQ(tmux.run("send-keys C-c"), 0);
  const std::filesystem::path status = dir.path() / "status.txt";
  ASSERT_TRUE(eventually([&] { return fileText(status).ends_with("\n"); }));
  EXPECT_EQ(fileText(status), "130\n");  // 128 + SIGINT: killed by the signal, not an exit
  EXPECT_EQ(fileText(dir.path() / "err.txt"), "SIGINT: Interrupted by Ctrl-C.\n");
}

// The README's terminal size: size + 21 rows hold the whole report, the first line included; with
// one row fewer the line feed after the prompt scrolls the first line away.
TEST(TerminalTest, TheReportNeedsSizePlus21Rows) {
  if (!Tmux::available()) GTEST_SKIP() << "tmux is missing";
  struct Case {
    int rows;
    std::string first_row_start;
  };
  for (const Case& c : {Case{kSize + 21, "Generation number: 0"},
                        Case{kSize + 20, "Computation time since last stop: "}}) {
    TempDir dir;
    std::ofstream(dir.path() / "input.json") << kStillInput;
    Tmux tmux(dir.path());
    ASSERT_EQ(
        tmux.run("new-session -d -x " + std::to_string(kColumns) + " -y " + std::to_string(c.rows) +
                 " -c '" + dir.path().string() + "' '" + turtlesBinary() + " 42; sleep 60'"),
        0);
    std::vector<std::string> screen;
    EXPECT_TRUE(eventually([&] {
      screen = tmux.screen();
      return row(screen, c.rows - 1) == "Press enter to continue.";
    })) << c.rows
        << " rows:\n"
        << screenText(screen);
    EXPECT_TRUE(row(screen, 1).starts_with(c.first_row_start)) << c.rows << " rows:\n"
                                                               << screenText(screen);
  }
}

}  // namespace
}  // namespace turtles::testing
