/*
 * Builds failures as exceptions, formats them as text, and ends the process when one is reported.
 * The limit helpers go through raiseLimit to raise, which throws a Failure holding its site and
 * the context lines of the current thread; reportFailureAndExit later prints that object and
 * exits. Fatal signals and a failed operator new throw nothing: they write a fixed message
 * straight to standard error and end the process, but only once armFailureReporting has run. The
 * state shared between calls is a per-thread chain of contexts and a process-wide flag that
 * decides whether outOfMemory raises or exits.
 */
#include "runtime/failure.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace turtles {

std::string_view failureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::Defect:
      return "Defect";
    case FailureKind::ValueError:
      return "ValueError";
    case FailureKind::IOError:
      return "IOError";
    case FailureKind::EOFError:
      return "EOFError";
    case FailureKind::KeyError:
      return "KeyError";
    case FailureKind::JsonKindError:
      return "JsonKindError";
    case FailureKind::JsonParsingError:
      return "JsonParsingError";
    case FailureKind::IndexDefect:
      return "IndexDefect";
    case FailureKind::OverflowDefect:
      return "OverflowDefect";
    case FailureKind::RangeDefect:
      return "RangeDefect";
    case FailureKind::DivByZeroDefect:
      return "DivByZeroDefect";
    case FailureKind::MemoryError:
      return "MemoryError";
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler can
  // warn when a new kind lacks its name.
  return "Defect";
}

Failure::Failure(FailureKind kind, std::string message, Site site, std::string context)
    : kind_(kind),
      message_(std::move(message)),
      site_(std::move(site)),
      context_(std::move(context)) {}

namespace {

// Head of a linked list through outer_, whose nodes are the FailureContext objects themselves.
// They must be destroyed on the thread that made them, in reverse order of creation, or this
// pointer is left on a dead object.
thread_local const FailureContext* innermost_context = nullptr;

}  // namespace

FailureContext::FailureContext(std::string line)
    : line_(std::move(line)), outer_(innermost_context) {
  innermost_context = this;
}

FailureContext::~FailureContext() {
  innermost_context = outer_;
}

std::string FailureContext::lines() {
  std::string text;
  for (const FailureContext* context = innermost_context; context != nullptr;
       context = context->outer_) {
    // The walk runs from innermost to outermost, so each line goes in front: with "a" opened
    // before "b", the text grows from "b\n" to "a\nb\n".
    text.insert(0, context->line_ + '\n');
  }
  return text;
}

Site siteOf(const char* file, int line, const char* routine) {
  std::string_view name = file;
  if (std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return Site{std::string(name), line, routine};
}

// The context lines are copied before the throw, because unwinding destroys the FailureContext
// objects that hold them.
void raise(FailureKind kind, std::string message, const char* file, int line, const char* routine) {
  throw Failure(kind, std::move(message), siteOf(file, line, routine), FailureContext::lines());
}

std::string errnoMessage(int error_number) {
  return "errno: " + std::to_string(error_number) + " `" + std::strerror(error_number) + "`";
}

// The default arguments of raise are filled in at the call below, so the reported routine is
// raiseLimit, not the helper or the arithmetic that failed.
[[gnu::noinline]] void raiseLimit(FailureKind kind, std::string message) {
  raise(kind, std::move(message));
}

void raiseOverflow() {
  raiseLimit(FailureKind::OverflowDefect, "over- or underflow");
}

void raiseIndex(std::int64_t index, std::int64_t length) {
  // An empty container has no valid range to print; the general message would read "0 .. -1".
  // Index 5 with length 3 gives "index 5 not in 0 .. 2".
  if (length == 0) {
    raiseLimit(FailureKind::IndexDefect, "index out of bounds, the container is empty");
  }
  raiseLimit(FailureKind::IndexDefect,
             "index " + std::to_string(index) + " not in 0 .. " + std::to_string(length - 1));
}

void raiseRange(std::int64_t value, std::int64_t low, std::int64_t high) {
  raiseLimit(FailureKind::RangeDefect, "value out of range: " + std::to_string(value) + " notin " +
                                           std::to_string(low) + " .. " + std::to_string(high));
}

void raiseDivByZero() {
  raiseLimit(FailureKind::DivByZeroDefect, "division by zero");
}

std::string formatFailureReport(const Failure& failure) {
  constexpr std::size_t kReportBuffer = 2000;
  const Site& site = failure.site();
  std::string site_line = site.file;
  if (site.line > 0) {
    site_line += '(';
    site_line += std::to_string(site.line);
    site_line += ')';
  }
  // Pads the site to 25 columns, with at least one blank: "failure.cpp(94)" has 15 characters and
  // gets 10 blanks.
  site_line.append(site_line.size() < 25 ? 25 - site_line.size() : 1, ' ');
  site_line += site.routine;
  site_line += '\n';

  std::string report;
  // A piece that would not fit the buffer is left out whole; later pieces may still fit.
  auto append = [&report](std::string_view piece) {
    // The strict comparison keeps the report to 1999 characters at most.
    if (report.size() + piece.size() < kReportBuffer) report += piece;
  };
  append(site_line);
  append("Error: unhandled exception: ");
  append(failure.message());
  append(" [");
  append(failureKindName(failure.kind()));
  append("]\n");
  // The context stands outside the buffer, which bounds the report as turtles prints it.
  return failure.context() + report;
}

namespace {

// Continues after a partial write and retries when interrupted; any other error drops the rest
// silently. It must not allocate, as it also runs in the signal handler and when memory is
// exhausted.
void writeAllToStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void reportFailureAndExit(const Failure& failure, int exit_status) {
  // _Exit does not flush stdio, so buffered output would be lost without this; it also puts that
  // output ahead of the report.
  std::fflush(stdout);
  writeAllToStderr(formatFailureReport(failure));
  std::_Exit(exit_status);
}

std::string_view signalMessage(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT: Interrupted by Ctrl-C.\n";
    case SIGSEGV:
      return "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n";
    case SIGABRT:
      return "SIGABRT: Abnormal termination.\n";
    case SIGFPE:
      return "SIGFPE: Arithmetic error.\n";
    case SIGILL:
      return "SIGILL: Illegal operation.\n";
    default:
      return {};
  }
}

namespace {

extern "C" void onFatalSignal(int signal_number) {
  // Only async-signal-safe calls from here on.
  std::string_view message = signalMessage(signal_number);
  writeAllToStderr(message);
  // With the default action restored, the raised signal kills the process, so its parent sees a
  // death by signal. The signal is blocked while its handler runs, so it takes effect on return.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// A new-handler that returned without freeing memory would be called again in a loop by operator
// new. This one exits whatever raiseOutOfMemory has set.
void onOutOfMemory() {
  exitOutOfMemory();
}

}  // namespace

void exitOutOfMemory() {
  writeAllToStderr("out of memory\n");
  std::_Exit(1);
}

namespace {

// Relaxed order is enough, as no other data is published through the flag.
std::atomic<bool> out_of_memory_raises{false};

}  // namespace

void raiseOutOfMemory(bool raises) {
  out_of_memory_raises.store(raises, std::memory_order_relaxed);
}

void outOfMemory() {
  // In MemoryWatch::look this throw comes before the allowance is changed, so a caller that
  // catches it finds held_ and allowed_ as they were.
  if (out_of_memory_raises.load(std::memory_order_relaxed)) {
    raise(FailureKind::MemoryError, "out of memory");
  }
  exitOutOfMemory();
}

void armFailureReporting() {
  // A stack overflow raises SIGSEGV with no stack left, so the handler runs on a stack of its own.
  static char alternate_stack[64 * 1024];
  // The alternate stack is registered for the calling thread only, and its buffer is static
  // because it must outlive this call.
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL}) {
    ::sigaction(signal_number, &action, nullptr);
  }
  // A write to a closed pipe then fails with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(onOutOfMemory);
}

}  // namespace turtles
