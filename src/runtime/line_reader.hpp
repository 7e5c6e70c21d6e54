// The report's input: the reader that waits for a line on standard input.
#pragma once

#include <cstdio>

namespace turtles {

// Reads lines from one C stream and throws their text away.
class LineReader {
 public:
  explicit LineReader(std::FILE* stream) : stream_(stream) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Consumes one line, the newline included; a last line without newline counts as a line.
  // Raises EOFError at the end of input and IOError on a read error.
  void skipLine();

 private:
  std::FILE* stream_;
};

// The process-wide reader over stdin.
LineReader& standardInput();

}  // namespace turtles
