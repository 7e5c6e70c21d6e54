// The checkpoint container: the whole state of a turtles-lab run after a generation in one file
// (replaced atomically, as replaced_file.hpp does, so that at every moment one complete checkpoint
// exists), read back only when it is whole and its checksum holds; restore.hpp makes a run of it.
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

#include "checkpoints/byte_codec.hpp"
#include "checkpoints/replaced_file.hpp"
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

}  // namespace turtles::lab
