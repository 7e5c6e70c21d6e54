// Failures: the one way this program fails, the checked arithmetic that raises them, and the
// report at the top of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace turtles {

// What went wrong, by kind; each kind prints under its own name.
enum class FailureKind {
  Defect,
  ValueError,
  IOError,
  EOFError,
  KeyError,
  JsonKindError,
  JsonParsingError,
  IndexDefect,
  OverflowDefect,
  RangeDefect,
  DivByZeroDefect,
  // Memory that the system cannot give; turtles itself ends at once instead (exitOutOfMemory).
  MemoryError,
};

// Every kind, in the order above: for whoever maps each kind to something of its own.
inline constexpr FailureKind kFailureKinds[] = {
    FailureKind::Defect,           FailureKind::ValueError,      FailureKind::IOError,
    FailureKind::EOFError,         FailureKind::KeyError,        FailureKind::JsonKindError,
    FailureKind::JsonParsingError, FailureKind::IndexDefect,     FailureKind::OverflowDefect,
    FailureKind::RangeDefect,      FailureKind::DivByZeroDefect, FailureKind::MemoryError,
};

// The printed name of a kind, e.g. "IOError".
std::string_view failureKindName(FailureKind kind);

// Where a failure was raised: source file, line and routine.
struct Site {
  std::string file;
  std::int64_t line = 0;
  std::string routine;
};

// A raised failure. It is deliberately not a std::exception, so that nothing but the top of the
// program catches it.
class Failure {
 public:
  Failure(FailureKind kind, std::string message, Site site, std::string context = "");
  FailureKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const Site& site() const { return site_; }
  // What the program was doing when the failure was raised: lines, each with its line feed,
  // printed before the report; empty unless a FailureContext was alive.
  const std::string& context() const { return context_; }

 private:
  FailureKind kind_;
  std::string message_;
  Site site_;
  std::string context_;
};

// While alive, every failure raised on this thread carries `line` (the outermost context's line
// first), so that the report can say what was being read without anyone catching the failure on
// its way to the top.
class FailureContext {
 public:
  explicit FailureContext(std::string line);
  ~FailureContext();
  FailureContext(const FailureContext&) = delete;
  FailureContext& operator=(const FailureContext&) = delete;

  // The lines of the contexts alive on this thread, outermost first, each with its line feed.
  static std::string lines();

 private:
  std::string line_;
  const FailureContext* outer_;
};

// The site of a source file, line and routine: the file's base name, the line, the routine.
Site siteOf(const char* file, int line, const char* routine);

// Raises a failure at the caller's site. The compiler's built-ins fill the site in where the
// call stands (std::source_location would do the same, but not every clang here has it).
[[noreturn]] void raise(FailureKind kind, std::string message, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE(), const char* routine = __builtin_FUNCTION());

// The message of a failed system call: "errno: N `description`".
std::string errnoMessage(int error_number);

// The checked limits all raise from this one routine, so they share one site.
[[noreturn]] void raiseLimit(FailureKind kind, std::string message);
[[noreturn]] void raiseOverflow();
[[noreturn]] void raiseIndex(std::int64_t index, std::int64_t length);
[[noreturn]] void raiseRange(std::int64_t value, std::int64_t low, std::int64_t high);
[[noreturn]] void raiseDivByZero();

// Signed 64-bit arithmetic that raises OverflowDefect when the true result does not fit.
inline std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t result;
  if (__builtin_add_overflow(a, b, &result)) [[unlikely]]
    raiseOverflow();
  return result;
}
inline std::int64_t checkedSub(std::int64_t a, std::int64_t b) {
  std::int64_t result;
  if (__builtin_sub_overflow(a, b, &result)) [[unlikely]]
    raiseOverflow();
  return result;
}
inline std::int64_t checkedMul(std::int64_t a, std::int64_t b) {
  std::int64_t result;
  if (__builtin_mul_overflow(a, b, &result)) [[unlikely]]
    raiseOverflow();
  return result;
}
inline std::int64_t checkedNeg(std::int64_t a) {
  return checkedSub(0, a);
}

// Integer division truncating toward zero; raises on a zero divisor or an overflowing quotient.
inline std::int64_t checkedDiv(std::int64_t a, std::int64_t b) {
  if (b == 0) [[unlikely]]
    raiseDivByZero();
  if (b == -1) return checkedNeg(a);
  return a / b;
}

// An index into a container of `length` elements; raises IndexDefect outside 0 … length − 1.
inline std::size_t checkedIndex(std::int64_t index, std::size_t length) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= length) [[unlikely]] {
    raiseIndex(index, static_cast<std::int64_t>(length));
  }
  return static_cast<std::size_t>(index);
}

// A value that must lie in low … high; raises RangeDefect otherwise.
inline std::int64_t checkedRange(std::int64_t value, std::int64_t low, std::int64_t high) {
  if (value < low || value > high) [[unlikely]]
    raiseRange(value, low, high);
  return value;
}

// The two-line report of a failure, cut to fit the report's 2000-character buffer, after the
// failure's context lines.
std::string formatFailureReport(const Failure& failure);

// Writes the report to standard error and exits with `exit_status`: 1 for turtles, whose every
// failure ends so.
[[noreturn]] void reportFailureAndExit(const Failure& failure, int exit_status = 1);

// Arms the process: the fatal signals print their message and die by the signal, SIGPIPE is
// ignored, and exhausted memory prints "out of memory" and exits with status 1.
void armFailureReporting();

// Prints "out of memory" and exits with status 1, as exhausted memory does.
[[noreturn]] void exitOutOfMemory();

// What a want of memory that a check finds does: by default exitOutOfMemory, as turtles ends.
// The lab and the Python module raise it instead, as a MemoryError "out of memory", so that a
// run's files are cut back to its last whole generation and an interpreter lives on; the lab
// reports it at its top as turtles does.
void raiseOutOfMemory(bool raises);
[[noreturn]] void outOfMemory();

// The line (with its line feed) printed for one of the five handled signals; empty for others.
std::string_view signalMessage(int signal_number);

}  // namespace turtles
