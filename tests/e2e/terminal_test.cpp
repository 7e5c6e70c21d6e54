// The report as a person sees it: the program in a real terminal under tmux, read back with
// capture-pane and driven with send-keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/process.hpp"

namespace turtles::testing {
namespace {

constexpr int kSize = 10;
constexpr int kColumns = 100;  // the widest line, the percentiles, must not wrap
constexpr int kRows = kSize + 25;

// A tmux server of its own, on a socket in the test's scratch directory, which no other test or
// user shares and which goes with the directory.
class Tmux {
 public:
  explicit Tmux(const std::filesystem::path& dir) : socket_((dir / "tmux.socket").string()) {}
  ~Tmux() { run("kill-server 2>/dev/null"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  int run(const std::string& arguments) const {
    return std::system((prefix() + arguments).c_str());
  }

  // The visible screen, one string per row, trailing blanks dropped.
  std::vector<std::string> screen() const {
    std::vector<std::string> rows;
    std::FILE* pipe = ::popen((prefix() + "capture-pane -p 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return rows;
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      text.append(buffer, got);
    }
    ::pclose(pipe);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
  }

 private:
  std::string prefix() const { return "env -u TMUX tmux -S '" + socket_ + "' -f /dev/null "; }
  std::string socket_;
};

// Polls until `done` holds, for at most ten seconds; true when it held.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string row(const std::vector<std::string>& screen, int number) {
  return number >= 1 && number <= static_cast<int>(screen.size()) ? screen[number - 1] : "";
}

std::string dump(const std::vector<std::string>& screen) {
  std::string text;
  for (const std::string& line : screen) text += line + "\n";
  return text;
}

TEST(TerminalTest, ReportLayoutEnterAndCtrlC) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is missing";
  TempDir dir;
  std::ofstream(dir.path() / "input.json")
      << R"({"size": 10, "treasure_count": 3, "lifetime": 0, "population": 100, )"
         R"("instruction_set": "anybit", "bits": 8})";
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
  ASSERT_TRUE(eventually([&] { return pausedAt("Generation number: 0"); })) << dump(screen);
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
  ASSERT_TRUE(eventually([&] { return pausedAt("Generation number: 500"); })) << dump(screen);

  ASSERT_EQ(tmux.run("send-keys C-c"), 0);
  const std::filesystem::path status = dir.path() / "status.txt";
  ASSERT_TRUE(eventually([&] { return fileText(status).ends_with("\n"); }));
  EXPECT_EQ(fileText(status), "130\n");  // 128 + SIGINT: killed by the signal, not an exit
  EXPECT_EQ(fileText(dir.path() / "err.txt"), "SIGINT: Interrupted by Ctrl-C.\n");
}

}  // namespace
}  // namespace turtles::testing
