// An output file of a run, written under its own name as the run goes, one whole row at a time:
// a row is built in memory and handed to the kernel in one write, so that whatever stops the run
// the file ends after a whole row. "-" stands for standard output.
//
// What a path names decides how it is written:
// - a regular file, or a symbolic link to one: the file itself is written (the link stays), under
//   an advisory lock (flock) that a second turtles-lab writing it is refused by; an earlier file
//   keeps its content until the first row replaces it;
// - a new name: the file is created, and removed again if the run ends before it is kept (before
//   its first row, or the first generation written to every output);
// - anything else (a device, a FIFO, /dev/stdout): written in place, never replaced nor locked.
// A name that ends in .gz or .zst is written compressed, a row a member (see compression.hpp):
// its length, its rows and its tail are the compressed bytes'.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "outputs/compression.hpp"
#include "runtime/output.hpp"

namespace turtles::lab {

// Which file a path leads to: its device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// What a checkpoint recorded of a regular output, for the resume to find the very file again.
struct RecordedFile {
  std::int64_t length = 0;   // the length it had when the checkpoint was taken
  std::int64_t cut_to = 0;   // where the resumed run goes on writing: `length` or, to extend, less
  std::optional<FileId> id;  // checked when known
  std::string tail_sha256;   // of its last bytes up to `length`, checked when not empty
};

class OutputFile {
 public:
  // Opens `path` to be written from its start; raises IOError when it cannot be opened or when
  // another turtles-lab writes it. A FIFO is waited on until a reader opens it, unless a stop is
  // asked for meanwhile: the output then stays unopened, for the run to end before its first
  // generation.
  explicit OutputFile(std::string path);

  // Reopens the regular file that an earlier run wrote, to append after its first
  // `recorded.cut_to` bytes. Nothing is cut yet: what follows them goes with the first row (or
  // clearEarlier). Raises IOError, before anything is changed, when the file is not a regular
  // file, is shorter than the recorded length, is locked by another writer or is not the file
  // recorded (another device and inode, other last bytes).
  static std::unique_ptr<OutputFile> reopenForAppend(std::string path,
                                                     const RecordedFile& recorded);

  ~OutputFile();  // removes a file created here that was never kept

  // Keeps a file created here even while it has no row: once a generation is written, an output
  // that holds no row yet (one written only at the end) is part of the run's record.
  void keep() { created_.clear(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The row being built; nothing of it reaches the file before writeRow.
  Output& row() { return *row_; }

  // Writes the row built so far in one piece and starts the next. On a failed write the file is
  // cut back to its whole rows; raises IOError naming the file.
  void writeRow();

  // Forgets the row being built.
  void discardRow();

  // Empties an earlier file that this output replaces, or cuts a reopened one back to where the
  // run goes on; the first row does it at the latest. Several outputs cleared before any of them
  // is written never mix an earlier run with this one.
  void clearEarlier();

  // The file's length in bytes: its whole rows, written by this run or kept from an earlier one.
  std::int64_t length() const { return length_; }

  // The regular file's device and inode.
  FileId id() const { return id_; }

  // The SHA-256 (hexadecimal) of the file's last bytes, up to kTailBytes of them, as they stand
  // at length(); empty when they are not known (a file that is not regular, or was cut back
  // after a failed write).
  std::string tailSha256() const;

  // How many of the last bytes the tail digest covers.
  static constexpr std::int64_t kTailBytes = 4096;
  // The lines of the last row written: a row may be a generation's many records.
  std::int64_t lastRowLines() const { return last_row_lines_; }

  // Cuts the file back to its first `length` bytes, which must end a row, and goes on writing
  // after them. Only a regular file can be cut back; raises IOError otherwise.
  void truncate(std::int64_t length);

  // Whether the output is a regular file, which can be cut back and reopened.
  bool isRegularFile() const { return regular_; }

  // Whether the output was left unopened by a stop that came while it waited for a FIFO's reader.
  bool isOpen() const { return fd_ >= 0; }

  // The name the output was given.
  const std::string& path() const { return path_; }

 private:
  struct Reopen {};
  OutputFile(std::string path, Reopen);
  void openRowBuffer();
  void release();  // closes the file, and removes it if it was made here and never kept
  [[noreturn]] void raiseWriteError(int error_number) const;
  void noteWritten(const char* text, std::size_t size);  // keeps the tail

  std::string path_;
  std::string created_;  // the file that opening created, removed if it gets no row
  int fd_ = -1;
  bool owned_ = false;          // opened here, and closed here
  bool regular_ = false;        // a regular file: locked, and cut back on a failed write
  bool clear_earlier_ = false;  // an earlier file's content is still there, to be cut to length_
  std::int64_t length_ = 0;
  FileId id_;
  std::string tail_;         // the last bytes up to length_, at most kTailBytes
  bool tail_known_ = false;  // a regular file whose tail_ is its last bytes
  std::int64_t last_row_lines_ = 0;
  char* row_text_ = nullptr;  // the memory stream's buffer, valid after a flush
  std::size_t row_size_ = 0;
  std::FILE* row_stream_ = nullptr;
  std::unique_ptr<Output> row_;
  std::unique_ptr<RowCompressor> compressor_;  // none for a file written as it is
};

// Where `path` leads through its chain of symbolic links: the chain's last name, absolute and
// normal, which need not exist; and whether the chain passes through a descriptor's link under
// /proc (as /dev/stdout and /dev/stdin do), whose file is an open file's, not a name's.
struct LinkEnd {
  std::filesystem::path name;
  bool descriptor = false;
};
LinkEnd linkEnd(const std::string& path);

// What `path` resolves to as an output: the device and inode of the file it names, or, for a
// new name, the absolute path it would be created at. Two outputs with the same identity would
// write one file. "-" is standard output's file.
std::string outputIdentity(const std::string& path);

}  // namespace turtles::lab
