// Checkpoints of a turtles-lab run: the whole state of the run after a generation, in one file
// that is replaced atomically, so that at every moment one complete checkpoint exists, and that
// is read back only when it is whole and its checksum holds.
//
// The file: the line "turtles-lab checkpoint", the format version (32 bits) and the length of the
// body (64 bits), the body, then the SHA-256 of everything before it. The body is a sequence of
// named sections, each a 32-bit name length, the name, a 64-bit payload length and the payload.
// Integers are little-endian. Sections: "manifest" and "run" (JSON text), "population" (binary),
// and one "observer/NAME" for each observer of the run with running state of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver.hpp"

namespace turtles::lab {

// The format this program writes. A later program reads every earlier format or refuses it by
// its number; this one reads only its own.
inline constexpr std::uint32_t kCheckpointFormat = 1;

// Running state of an observer of the run that a checkpoint carries: state that the run's
// history built and that the population alone does not give back. Each such observer names its
// section, and writes and reads its own bytes.
class CheckpointState {
 public:
  virtual ~CheckpointState() = default;

  // The section's name, unique among the run's observers: "census", "phylogeny", …
  virtual std::string checkpointSection() const = 0;

  // The state after the refill of a generation, when the checkpoint is taken.
  virtual std::string saveState(const RunState& run) const = 0;

  // Takes the state back into an observer made afresh for the resumed run, whose population is
  // already restored. Raises ValueError when the bytes are not such a state.
  virtual void loadState(const RunState& run, std::string_view bytes) = 0;
};

// Little-endian integers appended to a string of bytes.
class ByteWriter {
 public:
  void u8(std::uint8_t value) { bytes_ += static_cast<char>(value); }
  void u32(std::uint32_t value);
  void u64(std::uint64_t value);
  void raw(std::string_view bytes) { bytes_ += bytes; }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Reads what a ByteWriter wrote; running past the end raises ValueError naming `where`.
class ByteReader {
 public:
  ByteReader(std::string_view bytes, std::string where) : bytes_(bytes), where_(std::move(where)) {}
  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  std::string_view raw(std::size_t length);
  bool atEnd() const { return offset_ == bytes_.size(); }
  // Raises ValueError unless every byte was read.
  void expectEnd() const;
  [[noreturn]] void fail(const std::string& what) const;

 private:
  std::string_view bytes_;
  std::string where_;
  std::size_t offset_ = 0;
};

// What a checkpoint holds beyond the run's own state: the configuration's text, the manifest of
// the run so far and what the command needs to go on (its options, its outputs and their lengths).
struct CheckpointNotes {
  std::string configuration;
  std::string manifest;  // JSON text
  nlohmann::json resume;
};

// The checkpoint's bytes: the run after generation run.generation() − 1, the notes and each
// observer's state.
std::string encodeCheckpoint(const RunState& run, const CheckpointNotes& notes,
                             std::span<CheckpointState* const> observers);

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

// A checkpoint read back whole.
struct LoadedCheckpoint {
  std::string path;
  nlohmann::json manifest;
  nlohmann::json run;
  nlohmann::json resume;
  std::string population;
  std::map<std::string, std::string> observers;  // by section name
};

// Reads the checkpoint at `path`. Raises IOError when it cannot be read, and ValueError naming it
// when it is not a checkpoint, is of a format this program does not read, is truncated, or fails
// its checksum.
LoadedCheckpoint readCheckpoint(const std::string& path);

// The same from the file's bytes.
LoadedCheckpoint decodeCheckpoint(std::string_view bytes, const std::string& path);

// The run where the checkpoint left it: the world built again from the seed and the
// configuration (and checked against the treasures recorded), the population with its genomes
// in order and the results of the evaluated turtles (run again, not counted), the random source's
// state and the work counts. The random source is set to the recorded state.
RunState restoreRun(const LoadedCheckpoint& checkpoint);

// Hands each observer its section of the restored run. Raises ValueError naming the checkpoint
// when an observer's section is missing, or when a section is left that no observer of the
// resumed run claims. The sections named in `caches` hold what an observer could rebuild from the
// population alone (the genome census): one may be missing, and its observer starts afresh, and
// one that no observer claims is passed over, so that a checkpoint of the Python module and one
// of turtles-lab run each resume in the other.
void restoreObservers(const LoadedCheckpoint& checkpoint, const RunState& run,
                      std::span<CheckpointState* const> observers,
                      std::span<const std::string> caches = {});

}  // namespace turtles::lab
