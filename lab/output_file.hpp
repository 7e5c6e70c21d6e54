// An output file of a run, written under its own name as the run goes, one whole row at a time:
// a row is built in memory and handed to the kernel in one write, so that whatever stops the run
// the file ends after a whole row. "-" stands for standard output.
//
// What a path names decides how it is written:
// - a regular file, or a symbolic link to one: the file itself is written (the link stays), under
//   an advisory lock (flock) that a second turtles-lab writing it is refused by; an earlier file
//   keeps its content until the first row replaces it;
// - a new name: the file is created, and removed again if the run ends before its first row;
// - anything else (a device, a FIFO, /dev/stdout): written in place, never replaced nor locked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/output.hpp"

namespace turtles::lab {

class OutputFile {
 public:
  // Opens `path` to be written from its start; raises IOError when it cannot be opened or when
  // another turtles-lab writes it.
  explicit OutputFile(std::string path);

  // Reopens the regular file that an earlier run wrote, to append after its first `length`
  // bytes: what follows them is cut off. Raises IOError when the file is shorter than that.
  static std::unique_ptr<OutputFile> reopenForAppend(std::string path, std::int64_t length);

  ~OutputFile();  // removes a file created here that never got a row
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The row being built; nothing of it reaches the file before writeRow.
  Output& row() { return *row_; }

  // Writes the row built so far in one piece and starts the next. On a failed write the file is
  // cut back to its whole rows; raises IOError naming the file.
  void writeRow();

  // Forgets the row being built.
  void discardRow();

  // Empties an earlier file that this output replaces; the first row does it at the latest.
  // Several outputs cleared before any of them is written never mix an earlier run with this one.
  void clearEarlier();

  // The file's length in bytes: its whole rows, written by this run or kept from an earlier one.
  std::int64_t length() const { return length_; }

  // The lines of the last row written: a row may be a generation's many records.
  std::int64_t lastRowLines() const { return last_row_lines_; }

  // Cuts the file back to its first `length` bytes, which must end a row, and goes on writing
  // after them. Only a regular file can be cut back; raises IOError otherwise.
  void truncate(std::int64_t length);

  // Whether the output is a regular file, which can be cut back and reopened.
  bool isRegularFile() const { return regular_; }

  // The name the output was given.
  const std::string& path() const { return path_; }

 private:
  struct Reopen {};
  OutputFile(std::string path, Reopen);
  void openRowBuffer();
  void release();  // closes the file, and removes it if it was made here and got no row
  [[noreturn]] void raiseWriteError(int error_number) const;

  std::string path_;
  std::string created_;  // the file that opening created, removed if it gets no row
  int fd_ = -1;
  bool owned_ = false;          // opened here, and closed here
  bool regular_ = false;        // a regular file: locked, and cut back on a failed write
  bool clear_earlier_ = false;  // an earlier file's content is still there, to be replaced
  std::int64_t length_ = 0;
  std::int64_t last_row_lines_ = 0;
  char* row_text_ = nullptr;  // the memory stream's buffer, valid after a flush
  std::size_t row_size_ = 0;
  std::FILE* row_stream_ = nullptr;
  std::unique_ptr<Output> row_;
};

// What `path` resolves to as an output: the device and inode of the file it names, or, for a
// new name, the absolute path it would be created at. Two outputs with the same identity would
// write one file. "-" is standard output's file.
std::string outputIdentity(const std::string& path);

}  // namespace turtles::lab
