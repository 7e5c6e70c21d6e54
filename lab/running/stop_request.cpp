#include "running/stop_request.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace turtles::lab {

namespace {

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t writing = 0;
volatile std::sig_atomic_t stop_at_once = 0;  // a second stop came while rows were written

constexpr char kAtOnce[] =
    "turtles-lab: stopped at once by a second signal; the outputs hold whole rows.\n";

[[noreturn]] void stopAtOnce() {
  // Only async-signal-safe calls: this also runs inside the handler.
  const ssize_t ignored = ::write(STDERR_FILENO, kAtOnce, sizeof kAtOnce - 1);
  (void)ignored;
  ::_exit(stopExitStatus(stop_signal));
}

extern "C" void onStopSignal(int signal_number) {
  if (stop_signal == 0) {
    stop_signal = signal_number;
    return;
  }
  if (writing != 0) {
    stop_at_once = 1;
    return;
  }
  stopAtOnce();
}

}  // namespace

void armStopRequests() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  // A write or a read that the signal interrupts carries on: the stop is taken between
  // generations.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM}) {
    sigaddset(&action.sa_mask, signal_number);
  }
  for (int signal_number : {SIGINT, SIGTERM}) {
    ::sigaction(signal_number, &action, nullptr);
  }
}

int stopRequest() {
  return stop_signal;
}

int stopExitStatus(int signal_number) {
  return 128 + signal_number;
}

std::string_view stopSignalName(int signal_number) {
  return signal_number == SIGTERM ? "SIGTERM" : "SIGINT";
}

RowsBeingWritten::RowsBeingWritten() {
  writing = 1;
}

RowsBeingWritten::~RowsBeingWritten() {
  writing = 0;
  if (stop_at_once != 0) stopAtOnce();
}

}  // namespace turtles::lab
