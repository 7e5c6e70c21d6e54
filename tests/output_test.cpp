#include "runtime/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "failure_of.hpp"
#include "runtime/failure.hpp"

namespace turtles {
namespace {

using testing::failsWith;
using testing::failureOf;
using testing::isFailure;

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

// Ignores SIGPIPE while alive, as the program does, so a write to a closed pipe fails with EPIPE.
struct IgnoredSigpipe {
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
  const auto closedPipe = [](Pipe& pipe) {
    pipe.closeReadEnd();
    return pipe.writer();
  };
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

// Reads a stream holding `text` line by line and tells how many lines came before EOFError.
int linesBeforeEof(const std::string& text) {
  std::FILE* stream = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (text.empty()) stream = std::fopen("/dev/null", "r");  // fmemopen refuses a size of 0
  LineReader in(stream);
  int lines = 0;
  for (;;) {
    const std::optional<Failure> failure = failureOf([&] { in.skipLine(); });
    if (failure) {
      EXPECT_TRUE(isFailure(failure, FailureKind::EOFError, "EOF reached"));
      break;
    }
    ++lines;
  }
  std::fclose(stream);
  return lines;
}

TEST(LineReaderTest, EveryLineCountsAndTheEndRaisesEOFError) {
  struct Case {
    std::string text;
    int lines;
  };
  const Case kCases[] = {
      {"", 0},        {"\n", 1},         {"\n\n", 2},           {"anything\n", 1},
      {"a\nbc\n", 2}, {"no newline", 1}, {"\nlast unended", 2},
  };
  for (const Case& c : kCases) EXPECT_EQ(linesBeforeEof(c.text), c.lines) << c.text;
}

TEST(LineReaderTest, AReadErrorRaisesIOError) {
  std::FILE* directory = std::fopen("/", "r");
  ASSERT_NE(directory, nullptr);
  LineReader in(directory);
  EXPECT_TRUE(
      failsWith([&] { in.skipLine(); }, FailureKind::IOError, "errno: 21 `Is a directory`"));
  std::fclose(directory);
}

std::atomic<int> interruptions{0};
extern "C" void countInterruption(int) {
  ++interruptions;
}

// Whether a thread of this process is blocked in the read system call, from /proc.
bool blockedInRead(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  syscall >> number;
  return number == std::to_string(SYS_read);
}

TEST(LineReaderTest, ASignalDuringTheReadIsRetried) {
  // Without SA_RESTART the blocked read returns EINTR, which must not end the wait.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = countInterruption;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  Pipe pipe;
  std::FILE* stream = pipe.reader();
  std::atomic<pid_t> reader_tid{0};
  std::optional<Failure> failure;
  std::thread reader([&] {
    reader_tid = ::gettid();
    LineReader in(stream);
    failure = failureOf([&] { in.skipLine(); });
  });
  while (reader_tid == 0 || !blockedInRead(reader_tid)) std::this_thread::yield();
  ::pthread_kill(reader.native_handle(), SIGUSR1);
  while (interruptions == 0) std::this_thread::yield();
  ASSERT_EQ(::write(pipe.write_end, "\n", 1), 1);
  reader.join();
  EXPECT_FALSE(failure.has_value()) << failure->message();
  std::fclose(stream);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace turtles
