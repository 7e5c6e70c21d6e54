// A pipe for tests of the program's standard streams.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace turtles::testing {

// A pipe whose ends close with the object.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  void closeReadEnd() {
    ::close(read_end);
    read_end = -1;
  }
  // Takes the write end over into a C stream.
  std::FILE* writer() {
    std::FILE* stream = ::fdopen(write_end, "w");
    write_end = -1;
    return stream;
  }
  std::FILE* reader() {
    std::FILE* stream = ::fdopen(read_end, "r");
    read_end = -1;
    return stream;
  }
  // Whatever the pipe holds right now, without waiting.
  std::string available() const {
    ::fcntl(read_end, F_SETFL, ::fcntl(read_end, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(read_end, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text;
  }
};

}  // namespace turtles::testing
