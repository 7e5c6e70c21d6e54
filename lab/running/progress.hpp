// A progress bar on standard error while it is a terminal: generations done, generations per
// second and the time left. Nothing at all when standard error is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace turtles::lab {

class ProgressBar {
 public:
  // A bar for `total` generations on `stream`, drawn only when `enabled`.
  ProgressBar(std::int64_t total, std::FILE* stream, bool enabled);

  // A bar on standard error, drawn when standard error is a terminal.
  explicit ProgressBar(std::int64_t total);

  // Records `done` generations; redraws at most ten times a second, and at the last one.
  void update(std::int64_t done);

  // Ends the bar's line, leaving the last drawing in place.
  void finish();

  // Erases the bar, so that what follows starts on a clean line.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  void draw(std::int64_t done);

  std::int64_t total_;
  std::FILE* stream_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  bool drawn_ = false;
};

// The bar's text for `done` of `total` generations after `seconds`, without control sequences.
std::string progressText(std::int64_t done, std::int64_t total, double seconds);

}  // namespace turtles::lab
