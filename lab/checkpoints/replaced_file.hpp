// Atomic replacement: a file written whole or not at all, as checkpoints and manifests are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace turtles::lab {

// A file replaced whole at each write, as a checkpoint and a manifest are: the bytes go to an
// unnamed file in the same directory (a named temporary, the path with ".tmp", where the file
// system has none), flushed to disk, then renamed over the file and the directory flushed, so that
// at every moment one whole version exists. A link is followed and its target replaced. A
// manifest that names no file of its own (a device, a FIFO, /dev/stdout) is written in place; a
// checkpoint must be a file. The file is locked as the outputs are, at every moment of the run.
class ReplacedFile {
 public:
  enum class Kind { Checkpoint, Manifest };

  // Claims `path` before the run writes anything, removing a temporary that a process killed
  // between the link and the rename of its last write left. Raises IOError naming the file when
  // it cannot be written: its directory is missing or not writable, a checkpoint is not a
  // regular file, or another turtles-lab holds it.
  ReplacedFile(std::string path, Kind kind);
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Replaces the file with `bytes`. Raises IOError naming the file when any step fails; the
  // previous version then stays.
  void write(std::string_view bytes);

  const std::string& path() const { return path_; }

  // The temporary name that writing `path` uses, none for a file written in place: another output
  // may not have it.
  static std::optional<std::string> temporaryOf(const std::string& path, Kind kind);

 private:
  [[noreturn]] void raiseWriteFailure(const std::string& what, int error_number) const;
  void writeInPlace(std::string_view bytes);

  std::string path_;
  Kind kind_;
  std::filesystem::path target_;  // where the path's links lead
  bool in_place_ = false;
  int held_ = -1;  // open on the file at target_, and holding its lock
};

}  // namespace turtles::lab
