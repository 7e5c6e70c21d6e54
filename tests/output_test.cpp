/*
 * Exercises Output over real descriptors: a pipe shows which bytes have left the stdio buffer, and
 * a closed pipe or a full device makes the writes fail. A line whose flush fails is expected to
 * stay silent and the next piece to raise the error, so the table keeps unchecked calls apart from
 * the checked one. Each Output ends before its stream is closed.
 */
#include "runtime/output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "failure_of.hpp"
#include "pipe.hpp"
#include "runtime/failure.hpp"

namespace turtles {
namespace {

using testing::failsWith;
using testing::failureOf;
using testing::Pipe;

// Ignores SIGPIPE while alive, as the program does, so a write to a closed pipe fails with EPIPE.
struct IgnoredSigpipe {
  // The earlier handler is put back on destruction, so later tests in the process find the signal
  // as it was.
  void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
  ~IgnoredSigpipe() { std::signal(SIGPIPE, previous); }
};

TEST(OutputTest, PiecesStayBufferedUntilALineFlushesThem) {
  Pipe pipe;
  std::FILE* stream = pipe.writer();
  {
    Output out(stream);
    out.piece("\x1b[40m");
    out.piece("ab");
    EXPECT_EQ(pipe.available(), "");
    out.line("line");
    EXPECT_EQ(pipe.available(), "\x1b[40mabline\n");
    out.line("");
    // The check above drained the pipe, so this one sees just the newline of the empty line.
    EXPECT_EQ(pipe.available(), "\n");
  }
  std::fclose(stream);
}

TEST(OutputTest, FailedWritesRaiseIOErrorWithTheSystemError) {
  IgnoredSigpipe ignored;
  const std::string big(1 << 16, 'x');  // more than any stdio buffer, so the piece must write
  struct Case {
    const char* name;
    std::function<std::FILE*(Pipe&)> open;
    std::function<void(Output&)> unchecked;  // what runs before the checked piece
    std::string piece;
    std::string message;
  };
  // The read end goes before anything is written, so the first flush already meets a pipe without
  // a reader.
  const auto closedPipe = [](Pipe& pipe) {
    pipe.closeReadEnd();
    return pipe.writer();
  };
  // Opening this device succeeds; the error comes with the first write that reaches it.
  const auto devFull = [](Pipe&) { return std::fopen("/dev/full", "w"); };
  const Case kCases[] = {
      {"big piece into a closed pipe", closedPipe, [](Output&) {}, big, "errno: 32 `Broken pipe`"},
      {"piece after a line into a closed pipe", closedPipe, [](Output& out) { out.line("a"); }, "b",
       "errno: 32 `Broken pipe`"},
      {"big piece into a full device", devFull, [](Output&) {}, big,
       "errno: 28 `No space left on device`"},
      {"piece after lines into a full device", devFull,
       [](Output& out) {
         out.line("first");
         out.line("second");
       },
       "b", "errno: 28 `No space left on device`"},
  };
  for (const Case& c : kCases) {
    Pipe pipe;
    std::FILE* stream = c.open(pipe);
    ASSERT_NE(stream, nullptr) << c.name;
    {
      Output out(stream);
      EXPECT_FALSE(failureOf([&] { c.unchecked(out); }).has_value()) << c.name;
      EXPECT_TRUE(failsWith([&] { out.piece(c.piece); }, FailureKind::IOError, c.message))
          << c.name;
    }
    std::fclose(stream);
  }
}

}  // namespace
}  // namespace turtles
