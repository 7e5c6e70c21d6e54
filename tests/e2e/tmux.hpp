// A real terminal for the tests that need one: a tmux server of the test's own, read back with
// capture-pane and driven with send-keys.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/process.hpp"

namespace turtles::testing {

// A tmux server on a socket in the test's scratch directory, which no other test or user shares
// and which goes with the directory; the server is killed when the object goes.
class Tmux {
 public:
  explicit Tmux(const std::filesystem::path& dir) : socket_((dir / "tmux.socket").string()) {}
  ~Tmux() { run("kill-server 2>/dev/null"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Whether tmux is installed; a test without it is skipped.
  static bool available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  // Runs a tmux command on this server; its exit status as std::system gives it.
  int run(const std::string& arguments) const {
    return std::system((prefix() + arguments).c_str());
  }

  // The visible screen, one string per row, trailing blanks dropped.
  std::vector<std::string> screen() const {
    return linesOf(shellOutput(prefix() + "capture-pane -p 2>/dev/null"));
  }

 private:
  std::string prefix() const { return "env -u TMUX tmux -S '" + socket_ + "' -f /dev/null "; }
  std::string socket_;
};

// Polls until `done` holds, for at most a minute (a loaded machine may be slow to start tmux);
// true when it held.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The rows of a screen as one text, for a failure message.
inline std::string screenText(const std::vector<std::string>& screen) {
  std::string text;
  for (const std::string& line : screen) text += line + "\n";
  return text;
}

}  // namespace turtles::testing
