/*
 * Checks that a line reader counts lines correctly, tells the end of input from a read error, and
 * survives a signal. Streams come from memory, a directory and a pipe, and skipLine is called
 * until it returns or raises a failure. The signal test runs the reader in a second thread and
 * lets the main thread interrupt it before supplying the line.
 */
#include "runtime/line_reader.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "failure_of.hpp"
#include "pipe.hpp"
#include "runtime/failure.hpp"

namespace turtles {
namespace {

using testing::failsWith;
using testing::failureOf;
using testing::isFailure;
using testing::Pipe;

// Reads a stream holding `text` line by line and tells how many lines came before EOFError.
int linesBeforeEof(const std::string& text) {
  std::FILE* stream = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (text.empty()) stream = std::fopen("/dev/null", "r");  // fmemopen refuses a size of 0
  LineReader in(stream);
  int lines = 0;
  // Only a failure ends the loop. An unended last line still counts, so "\nlast unended" gives 2
  // before the third call fails.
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
  // Linux lets a directory be opened for reading, but reading it fails with EISDIR, which is errno
  // 21.
  std::FILE* directory = std::fopen("/", "r");
  ASSERT_NE(directory, nullptr);
  LineReader in(directory);
  EXPECT_TRUE(
      failsWith([&] { in.skipLine(); }, FailureKind::IOError, "errno: 21 `Is a directory`"));
  std::fclose(directory);
}

// Atomic because the handler adds to it in the reader thread while the main thread polls it.
std::atomic<int> interruptions{0};
extern "C" void countInterruption(int) {
  ++interruptions;
}

// Whether a thread of this process is blocked in the read system call, from /proc.
bool blockedInRead(pid_t tid) {
  // The first field is the number of the system call the thread is blocked in. If the file can't
  // be read or the thread is running, the text doesn't match and the result is false.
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
    // Published before the read, since the main thread needs this id to see when the reader
    // blocks.
    reader_tid = ::gettid();
    LineReader in(stream);
    failure = failureOf([&] { in.skipLine(); });
  });
  while (reader_tid == 0 || !blockedInRead(reader_tid)) std::this_thread::yield();
  ::pthread_kill(reader.native_handle(), SIGUSR1);
  while (interruptions == 0) std::this_thread::yield();
  // The newline is written only after the handler has run, so the read was interrupted while the
  // pipe was still empty.
  ASSERT_EQ(::write(pipe.write_end, "\n", 1), 1);
  // Joining also makes the reader's write to failure visible here.
  reader.join();
  EXPECT_FALSE(failure.has_value()) << failure->message();
  std::fclose(stream);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace turtles
