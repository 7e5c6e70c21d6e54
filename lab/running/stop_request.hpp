// The stops of `turtles-lab run`: SIGINT or SIGTERM asks the run to end after the generation in
// progress, once its rows are written; a second one ends it at once, though never in the middle
// of writing a row.
#pragma once

#include <string_view>

namespace turtles::lab {

// Installs the run's own handlers for SIGINT and SIGTERM in place of the program's.
void armStopRequests();

// The signal that asked the run to stop, or 0 while none has.
int stopRequest();

// The exit status of a run stopped by `signal_number`: 128 + its number, as a shell reports a
// process that the signal ended.
int stopExitStatus(int signal_number);

// The signal's name, "SIGINT" or "SIGTERM".
std::string_view stopSignalName(int signal_number);

// While one lives, a second stop waits until the rows being written are whole.
class RowsBeingWritten {
 public:
  RowsBeingWritten();
  ~RowsBeingWritten();  // ends the process when a second stop came meanwhile
  RowsBeingWritten(const RowsBeingWritten&) = delete;
  RowsBeingWritten& operator=(const RowsBeingWritten&) = delete;
};

}  // namespace turtles::lab
