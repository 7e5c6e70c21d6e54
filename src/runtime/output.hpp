// The report's output: the writer over standard output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace turtles {

// Writes text to one C stream. Lines are written and flushed without checking; pieces are
// checked, and also report an error that an earlier line met.
class Output {
 public:
  explicit Output(std::FILE* stream) : stream_(stream) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Text, a newline and a flush; a failed write is only remembered for the next piece.
  void line(std::string_view text);

  // Text without newline or flush; raises IOError when this or an earlier write failed.
  void piece(std::string_view text);

  std::FILE* stream() const { return stream_; }

 private:
  void rememberError();
  [[noreturn]] void raiseRememberedError() const;

  std::FILE* stream_;
  int first_errno_ = 0;  // errno of the first failed write, 0 while none has failed
};

// The process-wide writer over stdout.
Output& standardOutput();

}  // namespace turtles
