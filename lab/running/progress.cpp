/*
 * Draws a one-line text bar that overwrites itself, timed by a steady clock that starts when the
 * bar is constructed. An update passes the redraw limit, stamps the draw time and has the text
 * built from the average rate since the start; finishing or clearing ends the line. A flag for a
 * bar on screen ties these together, so ending twice, or before a drawing, writes nothing.
 */
#include "running/progress.hpp"

#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <string>

namespace turtles::lab {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::string durationText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  // Rounding comes before the choice of form, so 3599.6 seconds gives "1:00:00" and not "60:00".
  const auto total = static_cast<std::int64_t>(std::llround(seconds));
  char buffer[48];
  if (total >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02d:%02d", total / 3600,
                  static_cast<int>(total / 60 % 60), static_cast<int>(total % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", static_cast<int>(total / 60),
                  static_cast<int>(total % 60));
  }
  return buffer;
}

}  // namespace

// `done` must lie between 0 and `total`, or one of the two fill counts goes negative and converts
// to a huge size. For 45 of 180 after 90 seconds: 7 marks (7.5 cut down), 0.5 gen/s, "04:30 left".
std::string progressText(std::int64_t done, std::int64_t total, double seconds) {
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const auto filled = static_cast<int>(share * kBarWidth);
  std::string text = "[";
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  text += "] ";
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  // Without a rate yet, NAN makes durationText give "--:--".
  const double left = rate > 0 ? static_cast<double>(total - done) / rate : NAN;
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%" PRId64 "/%" PRId64 " generations, %.1f gen/s, ", done,
                total, rate);
  text += buffer;
  text += durationText(left) + " left";
  return text;
}

ProgressBar::ProgressBar(std::int64_t total, std::FILE* stream, bool enabled)
    : total_(total), stream_(stream), enabled_(enabled), start_(Clock::now()), last_draw_(start_) {}

ProgressBar::ProgressBar(std::int64_t total)
    : ProgressBar(total, stderr, ::isatty(STDERR_FILENO) == 1) {}

void ProgressBar::update(std::int64_t done) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  // With no bar on screen, the first update draws at once.
  if (done < total_ && drawn_ && now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  draw(done);
}

void ProgressBar::draw(std::int64_t done) {
  // Reads the time that update() has just stored in last_draw_, so that must be set first.
  const double seconds = std::chrono::duration<double>(last_draw_ - start_).count();
  // Carriage return and erase to the end of the line: the bar redraws itself in place.
  std::fprintf(stream_, "\r%s\x1b[K", progressText(done, total_, seconds).c_str());
  std::fflush(stream_);
  drawn_ = true;
}

void ProgressBar::finish() {
  if (!enabled_ || !drawn_) return;
  std::fputs("\n", stream_);
  std::fflush(stream_);
  drawn_ = false;
}

void ProgressBar::clear() {
  if (!enabled_ || !drawn_) return;
  std::fputs("\r\x1b[K", stream_);
  std::fflush(stream_);
  drawn_ = false;
}

}  // namespace turtles::lab
