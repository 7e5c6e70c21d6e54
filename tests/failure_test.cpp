/*
 * Checks the checked arithmetic and bounds helpers, the failure values they raise, the text of the
 * failure report, and how a process armed with armFailureReporting ends. Cases that can be caught
 * run in the test process: a lambda raises, failureOf or failsWith catches the failure, and its
 * kind, message, site or context is compared. Cases that end the process run in a forked child
 * through inArmedChild, which hands back the child's stderr and wait status. Expected texts are
 * exact in nearly all cases, so a change of wording or spacing in the runtime has to be made here
 * too.
 */
#include "runtime/failure.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <limits>
#include <string>

#include "failure_of.hpp"
#include "sanitizer.hpp"

namespace turtles {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The failure that `action` raises; a test failure when it raises none.
Failure failureOf(const std::function<void()>& action) {
  // Within turtles, `testing` means turtles::testing, not gtest's ::testing. The qualifier also
  // keeps this function from calling itself.
  if (std::optional<Failure> failure = testing::failureOf(action)) return *failure;
  ADD_FAILURE() << "no failure raised";
  // ADD_FAILURE records the failure but does not return, so the caller still needs a value to go
  // on with.
  return Failure(FailureKind::Defect, "", {});
}

TEST(FailureTest, CheckedOperationsRaiseTheirKindsAndMessages) {
  struct Case {
    const char* name;
    std::function<void()> action;
    FailureKind kind;
    std::string message;
  };
  // The overflow cases cross the limit by one: kMax / 2 + 1 is 2^62, and twice that is 2^63, one
  // more than kMax. The same 2^63 comes from negating kMin or dividing it by -1. For checkedIndex
  // the second argument is a length, so 4 allows 0 .. 3, and length 0 has a message of its own
  // because there is no range to name.
  const Case kCases[] = {
      {"add", [] { checkedAdd(kMax, 1); }, FailureKind::OverflowDefect, "over- or underflow"},
      {"subtract", [] { checkedSub(kMin, 1); }, FailureKind::OverflowDefect, "over- or underflow"},
      {"multiply", [] { checkedMul(kMax / 2 + 1, 2); }, FailureKind::OverflowDefect,
       "over- or underflow"},
      {"negate", [] { checkedNeg(kMin); }, FailureKind::OverflowDefect, "over- or underflow"},
      {"divide by zero", [] { checkedDiv(1, 0); }, FailureKind::DivByZeroDefect,
       "division by zero"},
      {"divide overflowing", [] { checkedDiv(kMin, -1); }, FailureKind::OverflowDefect,
       "over- or underflow"},
      {"index past the end", [] { checkedIndex(5, 4); }, FailureKind::IndexDefect,
       "index 5 not in 0 .. 3"},
      {"negative index", [] { checkedIndex(-1, 4); }, FailureKind::IndexDefect,
       "index -1 not in 0 .. 3"},
      {"index into empty", [] { checkedIndex(0, 0); }, FailureKind::IndexDefect,
       "index out of bounds, the container is empty"},
      {"range", [] { checkedRange(-1, 0, kMax); }, FailureKind::RangeDefect,
       "value out of range: -1 notin 0 .. 9223372036854775807"},
  };
  for (const Case& c : kCases) {
    EXPECT_TRUE(testing::failsWith(c.action, c.kind, c.message)) << c.name;
  }
}

TEST(FailureTest, CheckedOperationsPassValuesInRange) {
  EXPECT_EQ(checkedAdd(kMax - 1, 1), kMax);
  EXPECT_EQ(checkedSub(kMin + 1, 1), kMin);
  EXPECT_EQ(checkedMul(-3, 4), -12);
  EXPECT_EQ(checkedNeg(kMax), -kMax);
  // Division truncates toward zero: -3.5 becomes -3, not -4.
  EXPECT_EQ(checkedDiv(-7, 2), -3);
  EXPECT_EQ(checkedIndex(3, 4), 3U);
  // Both bounds are inclusive, so a range of one value accepts that value.
  EXPECT_EQ(checkedRange(0, 0, 0), 0);
}

// Overflow and index failures carry the site inside raiseLimit, not the line that called the
// checked operation.
TEST(FailureTest, CheckedLimitsShareOneSite) {
  const Site overflow = failureOf([] { checkedAdd(kMax, 1); }).site();
  const Site index = failureOf([] { checkedIndex(9, 1); }).site();
  EXPECT_EQ(overflow.file, index.file);
  EXPECT_EQ(overflow.line, index.line);
  EXPECT_EQ(overflow.routine, "raiseLimit");
}

TEST(FailureTest, RaiseRecordsTheCallersSite) {
  // The raise must stay on the very next line; anything put between the two, even a comment, makes
  // the expected number wrong.
  const int line = __LINE__ + 1;
  const Failure failure = failureOf([] { raise(FailureKind::Defect, "boom"); });
  EXPECT_EQ(failure.site().file, "failure_test.cpp");
  EXPECT_EQ(failure.site().line, line);
  EXPECT_EQ(failure.message(), "boom");
}

TEST(FailureTest, ContextsAliveAtTheRaiseStandBeforeTheReport) {
  const std::string report_lines =
      "config.cpp(3)            load\nError: unhandled exception: boom [KeyError]\n";
  // The site is passed explicitly, so the expected report does not depend on where this lambda
  // stands.
  auto raiseBoom = [] { raise(FailureKind::KeyError, "boom", "config.cpp", 3, "load"); };
  EXPECT_EQ(formatFailureReport(failureOf(raiseBoom)), report_lines) << "no context alive";
  {
    const FailureContext outer("In the sweep:");
    {
      const FailureContext inner("In the configuration bad.json:");
      const Failure failure = failureOf(raiseBoom);
      // Contexts are listed from the outermost to the innermost, each ended by a newline.
      EXPECT_EQ(failure.context(), "In the sweep:\nIn the configuration bad.json:\n");
      EXPECT_EQ(formatFailureReport(failure), failure.context() + report_lines);
    }
    EXPECT_EQ(failureOf(raiseBoom).context(), "In the sweep:\n") << "the inner one has ended";
  }
  EXPECT_EQ(failureOf(raiseBoom).context(), "");
  // A long context takes nothing from the buffer that bounds the report.
  const FailureContext wide(std::string(3000, 'c'));
  // Without the context the report takes 27 characters for the site line, 28 for the error prefix,
  // 1900 for the message and 12 for the kind: 1967, just under the bound of 2000. Counting the
  // 3000 characters of context as well would push the message out.
  const std::string message(1900, 'm');
  const Failure failure =
      failureOf([&] { raise(FailureKind::KeyError, message, "a.cpp", 1, "f"); });
  EXPECT_NE(formatFailureReport(failure).find(message + " [KeyError]\n"), std::string::npos);
}

TEST(FailureTest, ErrnoMessageQuotesTheSystemDescription) {
  EXPECT_EQ(errnoMessage(EPIPE), "errno: 32 `Broken pipe`");
  EXPECT_EQ(errnoMessage(EISDIR), "errno: 21 `Is a directory`");
}

TEST(FailureTest, ReportPadsTheSiteLineToTwentyFiveCharacters) {
  struct Case {
    Site site;
    std::string first_line;
  };
  // "config.cpp(87)" has 14 characters and gets 11 blanks. A line number of 0 or -1 is left out
  // with its parentheses. A site already past 25 characters, such as the third with 31, is
  // followed by one blank.
  const Case kCases[] = {
      {{"config.cpp", 87, "loadInput"}, "config.cpp(87)           loadInput\n"},
      {{"driver.cpp", 0, "runMain"}, "driver.cpp               runMain\n"},
      {{"a_very_long_file_name.cpp", 1234, "f"}, "a_very_long_file_name.cpp(1234) f\n"},
      {{"exactly_twenty_four.cpp", -1, "g"}, "exactly_twenty_four.cpp  g\n"},
  };
  for (const Case& c : kCases) {
    const Failure failure(FailureKind::IOError, "cannot open: input.json", c.site);
    EXPECT_EQ(formatFailureReport(failure),
              c.first_line + "Error: unhandled exception: cannot open: input.json [IOError]\n");
  }
}

TEST(FailureTest, ReportLeavesOutAPieceThatWouldNotFit) {
  const Site site{"config.cpp", 10, "parseSeed"};
  const std::string head = "config.cpp(10)           parseSeed\nError: unhandled exception: ";
  struct Case {
    std::size_t total_with_message;  // the report's length if the message were appended
    bool message_kept;
    std::string tail;  // what follows the message, or stands in its place
  };
  // A piece is kept only while the total stays below 2000, and " [", the kind's name and "]\n" are
  // tried separately after the message. From 1987, " [" gives 1989 and "ValueError" 1999, but
  // "]\n" would make 2001 and is dropped. A message that is itself left out still lets the kind
  // follow.
  const Case kCases[] = {
      {5000, false, " [ValueError]\n"},
      {2000, false, " [ValueError]\n"},
      {1999, true, ""},
      {1997, true, " ["},
      {1987, true, " [ValueError"},
      {1985, true, " [ValueError]\n"},
  };
  for (const Case& c : kCases) {
    const std::string message(c.total_with_message - head.size(), 'x');
    const std::string report = formatFailureReport(Failure(FailureKind::ValueError, message, site));
    EXPECT_EQ(report, head + (c.message_kept ? message : "") + c.tail) << c.total_with_message;
  }
}

// Runs `action` in a child process armed like the program; returns its stderr and status.
std::pair<std::string, int> inArmedChild(void (*action)()) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    // Armed only in the child, after stderr goes to the pipe, so the test process keeps its own
    // handlers.
    armFailureReporting();
    // If the action returns, the child leaves with status 0 through _exit, which skips the exit
    // handlers and stdio buffers inherited from the test process.
    action();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string err;
  char buffer[256];
  // Reading ends when no write end is open, which is why the parent closes its own first. Draining
  // the pipe before waitpid keeps a child with much output from blocking on a full pipe while the
  // parent waits.
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    err.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {err, status};
}

TEST(FailureTest, FatalSignalsPrintTheirMessageAndDieByTheSignal) {
  struct Case {
    int signal_number;
    void (*action)();
    std::string message;
  };
  const Case kCases[] = {
      {SIGINT, [] { std::raise(SIGINT); }, "SIGINT: Interrupted by Ctrl-C.\n"},
      {SIGSEGV, [] { std::raise(SIGSEGV); },
       "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n"},
      {SIGABRT, [] { std::raise(SIGABRT); }, "SIGABRT: Abnormal termination.\n"},
      {SIGFPE, [] { std::raise(SIGFPE); }, "SIGFPE: Arithmetic error.\n"},
      {SIGILL, [] { std::raise(SIGILL); }, "SIGILL: Illegal operation.\n"},
  };
  for (const Case& c : kCases) {
    const auto [err, status] = inArmedChild(c.action);
    EXPECT_EQ(err, c.message);
    // WTERMSIG has a meaning only for a child killed by a signal, so this check has to stop the
    // test.
    ASSERT_TRUE(WIFSIGNALED(status)) << c.message;
    EXPECT_EQ(WTERMSIG(status), c.signal_number);
  }
}

TEST(FailureTest, ABrokenPipeIsNoSignal) {
  // Exit status 3 means the write failed with EPIPE, 4 that it did not, and 2 that no pipe could
  // be made. Death by SIGPIPE would fail WIFEXITED instead.
  const auto [err, status] = inArmedChild([] {
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(2);
    ::close(fds[0]);
    const bool failed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
    ::_exit(failed ? 3 : 4);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(FailureTest, ExhaustedMemoryPrintsOutOfMemoryAndExitsWithOne) {
  if (testing::kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator reports it";
  // The request is for 2^62 - 1 bytes, more than the address space can give, so it fails at once
  // without using up the machine's memory.
  const auto [err, status] = inArmedChild([] {
    // A call of operator new itself, which unlike a new-expression cannot be optimised away.
    volatile char* hoard =
        static_cast<char*>(::operator new(std::numeric_limits<std::ptrdiff_t>::max() / 2));
    hoard[0] = 1;
  });
  EXPECT_EQ(err, "out of memory\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(FailureTest, ReportAndExitWritesBothLinesAndExitsWithOne) {
  const auto [err, status] = inArmedChild([] {
    // Were this call to return, the child would exit with 0 and the status check below would fail.
    reportFailureAndExit(Failure(FailureKind::EOFError, "EOF reached", {"output.cpp", 3, "f"}));
  });
  EXPECT_EQ(err,
            "output.cpp(3)            f\nError: unhandled exception: EOF reached [EOFError]\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace turtles
