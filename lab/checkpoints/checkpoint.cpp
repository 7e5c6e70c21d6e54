#include "checkpoints/checkpoint.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "checkpoints/descriptor.hpp"
#include "checkpoints/digest.hpp"
#include "config.hpp"
#include "instruction_sets/any_bit.hpp"
#include "options/settings.hpp"
#include "outputs/checked_json.hpp"
#include "runtime/failure.hpp"
#include "runtime/memory.hpp"
#include "runtime/random.hpp"
#include "work_counts.hpp"

namespace turtles::lab {

// The genomes go to the file as the words lie in memory.
static_assert(std::endian::native == std::endian::little,
              "checkpoints are little-endian: a big-endian build would swap the genome words");

namespace {

constexpr std::string_view kMagic = "turtles-lab checkpoint\n";
constexpr std::size_t kHeaderBytes = kMagic.size() + 4 + 8;
constexpr std::size_t kDigestBytes = 32;
constexpr std::string_view kObserverPrefix = "observer/";

}  // namespace

namespace {

// Appends a section whose payload `write` appends, and gives it its length afterwards: the
// population, the largest part by far, goes to the file's buffer without a copy of its own.
template <typename Write>
void addSectionWith(ByteWriter& file, std::string_view name, Write write) {
  file.u32(static_cast<std::uint32_t>(name.size()));
  file.raw(name);
  const std::size_t length_at = file.bytes().size();
  file.u64(0);
  write(file);
  ByteWriter length;
  length.u64(file.bytes().size() - length_at - 8);
  file.bytes().replace(length_at, 8, length.bytes());
}

void addSection(ByteWriter& file, std::string_view name, std::string_view payload) {
  addSectionWith(file, name, [payload](ByteWriter& out) { out.raw(payload); });
}

// The bytes of the population section.
std::size_t populationBytes(const RunState& run) {
  const std::size_t word_bytes = Genome::bytesPerWord(run.input().bits);
  std::size_t total = 8;
  for (const TurtleRef& turtle : run.turtles()) {
    total += 17 + turtle->instructions.size() * word_bytes;
  }
  return total;
}

// The population: for each turtle in order a flag byte (1: evaluated, its results are those of
// its genome), the index of the evaluated parent it remembers plus one (0 for none), its length
// and its words, two bytes each when the word width keeps them in 16 bits, four otherwise.
void encodePopulation(const RunState& run, ByteWriter& out) {
  out.u64(run.turtles().size());
  std::unordered_map<const Turtle*, std::uint64_t> places;
  for (std::size_t k = 0; k < run.turtles().size(); ++k) places[run.turtles()[k].get()] = k + 1;
  for (const TurtleRef& turtle : run.turtles()) {
    out.u8(turtle->evaluated ? 1 : 0);
    // A parent is a survivor, so it stands in the population.
    const auto parent = places.find(turtle->parent.lock().get());
    out.u64(parent != places.end() ? parent->second : 0);
    out.u64(turtle->instructions.size());
    turtle->instructions.visit([&out](auto words) {
      out.raw(std::string_view(reinterpret_cast<const char*>(words.data()), words.size_bytes()));
    });
  }
}

}  // namespace

std::string encodeCheckpoint(const RunState& run, const CheckpointNotes& notes,
                             std::span<CheckpointState* const> observers) {
  nlohmann::json state = {
      {"seed", run.seed()},
      {"configuration", notes.configuration},
      {"input", nlohmann::json::object()},
      {"parameters", parametersJson(run.parameters())},
      {"generations_done", run.generation()},
      {"random_state", {turtles::state.s0, turtles::state.s1}},
      {"treasures", nlohmann::json::array()},
      {"work", nlohmann::json::object()},
  };
  for (const WorkCount& entry : kWorkCounts) {
    state["work"][entry.name] = run.work().*entry.count;
  }
  // The configuration as the run has it, after any --set, which the text does not show.
  for (const ConfigurationKey& key : configurationKeys()) {
    state["input"][std::string(key.name)] =
        nlohmann::json::parse(configurationValueJson(run.input(), key));
  }
  for (const Location& treasure : getTreasures(run.map())) {
    state["treasures"].push_back({treasure.x, treasure.y});
  }
  // Written once a scheduled change has moved the treasures, so that a checkpoint of a run without
  // one stays as it was.
  if (run.mapSeed() != run.seed()) state["map_seed"] = run.mapSeed();
  const std::string manifest = notes.manifest;
  const std::string run_text = state.dump();
  const std::string resume = notes.resume.dump();
  // The observers' states first, so that the file's room, asked for at once, counts them: room
  // reserved is not yet memory taken, and a state made after it would be let past the look.
  std::vector<std::pair<std::string, std::string>> states;
  std::size_t reserved = kHeaderBytes + populationBytes(run) + manifest.size() + run_text.size() +
                         resume.size() + 4096 + kDigestBytes;
  for (CheckpointState* observer : observers) {
    states.emplace_back(std::string(kObserverPrefix) + observer->checkpointSection(),
                        observer->saveState(run));
    reserved =
        saturatingAdd(reserved, states.back().first.size() + states.back().second.size() + 64);
  }
  // The file is made whole in memory before it is written: a run that cannot have it ends
  // before the last checkpoint is touched.
  requireMemory(reserved);
  ByteWriter file;
  file.bytes().reserve(reserved);
  file.raw(kMagic);
  file.u32(kCheckpointFormat);
  file.u64(0);  // the body's length, once it is written
  addSection(file, "manifest", manifest);
  addSection(file, "run", run_text);
  addSection(file, "resume", resume);
  addSectionWith(file, "population", [&run](ByteWriter& out) { encodePopulation(run, out); });
  for (const auto& [name, bytes] : states) addSection(file, name, bytes);
  ByteWriter body_length;
  body_length.u64(file.bytes().size() - kHeaderBytes);
  file.bytes().replace(kHeaderBytes - 8, 8, body_length.bytes());
  const Sha256 digest = sha256(file.bytes());
  file.raw(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return std::move(file.bytes());
}

namespace {

nlohmann::json jsonSection(const std::map<std::string, std::string>& sections,
                           const std::string& name, const std::string& path) {
  const auto found = sections.find(name);
  if (found == sections.end()) {
    raise(FailureKind::ValueError, path + " is not a whole checkpoint: it has no " + name);
  }
  nlohmann::json section = parseBoundedJson(found->second, path + "'s " + name);
  if (!section.is_object()) {
    raise(FailureKind::ValueError, path + "'s " + name + " is corrupt: it is not an object");
  }
  return section;
}

}  // namespace

LoadedCheckpoint decodeCheckpoint(std::string_view bytes, const std::string& path) {
  if (!bytes.starts_with(kMagic)) {
    raise(FailureKind::ValueError, path + " is not a turtles-lab checkpoint");
  }
  ByteReader header(bytes.substr(kMagic.size()), path);
  if (bytes.size() < kHeaderBytes) header.fail("is truncated: it ends inside its header");
  const std::uint32_t format = header.u32();
  if (format != kCheckpointFormat) {
    raise(FailureKind::ValueError, path + " is a checkpoint of format " + std::to_string(format) +
                                       ", which turtles-lab " + TURTLES_VERSION +
                                       " does not read (it reads format " +
                                       std::to_string(kCheckpointFormat) + ")");
  }
  const std::uint64_t body_length = header.u64();
  if (bytes.size() - kHeaderBytes < kDigestBytes ||
      bytes.size() - kHeaderBytes - kDigestBytes < body_length) {
    header.fail("is truncated: it holds " + std::to_string(bytes.size()) + " of " +
                std::to_string(kHeaderBytes + body_length + kDigestBytes) + " bytes");
  }
  if (bytes.size() != kHeaderBytes + body_length + kDigestBytes) {
    header.fail("is corrupt: it has bytes after its checksum");
  }
  const std::string_view signed_part = bytes.substr(0, kHeaderBytes + body_length);
  const Sha256 digest = sha256(signed_part);
  if (std::memcmp(digest.data(), bytes.data() + signed_part.size(), kDigestBytes) != 0) {
    header.fail("is corrupt: its checksum does not match its content");
  }

  std::map<std::string, std::string> sections;
  ByteReader body(bytes.substr(kHeaderBytes, body_length), path);
  while (!body.atEnd()) {
    const std::string name(body.raw(body.u32()));
    sections[name] = std::string(body.raw(body.u64()));
  }
  LoadedCheckpoint checkpoint;
  checkpoint.path = path;
  checkpoint.manifest = jsonSection(sections, "manifest", path);
  checkpoint.run = jsonSection(sections, "run", path);
  checkpoint.resume = jsonSection(sections, "resume", path);
  const auto population = sections.find("population");
  if (population == sections.end()) {
    raise(FailureKind::ValueError, path + " is not a whole checkpoint: it has no population");
  }
  checkpoint.population = std::move(population->second);
  for (auto& [name, payload] : sections) {
    if (name.starts_with(kObserverPrefix)) {
      checkpoint.observers[name.substr(kObserverPrefix.size())] = std::move(payload);
    }
  }
  return checkpoint;
}

LoadedCheckpoint readCheckpoint(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int error_number = errno;
    // A run stopped before its first checkpoint leaves none; say so, not only that it is absent.
    raise(FailureKind::IOError,
          "cannot open: " + path + " (" + errnoMessage(error_number) + ")" +
              (error_number == ENOENT ? "; no checkpoint was ever written there (a run writes "
                                        "its first after its first generation)"
                                      : ""));
  }
  // Not opened at all otherwise: a FIFO would wait for a writer, a device never end.
  if (!S_ISREG(status.st_mode)) {
    raise(FailureKind::IOError, "cannot read the checkpoint " + path +
                                    ": it is not a regular file (a checkpoint is a file)");
  }
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
    raise(FailureKind::IOError, "cannot open: " + path + " (" + errnoMessage(errno) + ")");
  }
  if (!S_ISREG(status.st_mode)) {
    raise(FailureKind::IOError, "cannot read the checkpoint " + path +
                                    ": it is not a regular file (a checkpoint is a file)");
  }
  const auto readAt = [&](std::string& bytes, std::size_t from) {
    std::size_t got = from;
    while (got < bytes.size()) {
      const ssize_t read =
          ::pread(file.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (read < 0 && errno == EINTR) continue;
      if (read < 0) {
        raise(FailureKind::IOError, "cannot read: " + path + " (" + errnoMessage(errno) + ")");
      }
      if (read == 0) break;
      got += static_cast<std::size_t>(read);
    }
    bytes.resize(got);
  };
  // The header says how long the file is: only that much is read, and only when the memory for
  // it is there, so that a file that grows or lies about its size costs nothing.
  std::string bytes(kHeaderBytes, '\0');
  readAt(bytes, 0);
  if (bytes.size() == kHeaderBytes && bytes.starts_with(kMagic)) {
    ByteReader header(std::string_view(bytes).substr(kMagic.size()), path);
    header.u32();
    const std::uint64_t body_length = header.u64();
    const auto file_size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    if (body_length > file_size || kHeaderBytes + body_length + kDigestBytes != file_size) {
      decodeCheckpoint(bytes, path);  // refuses it, by its format or as truncated
      header.fail(file_size < kHeaderBytes + body_length + kDigestBytes
                      ? "is truncated: it holds " + std::to_string(file_size) + " of " +
                            std::to_string(kHeaderBytes + body_length + kDigestBytes) + " bytes"
                      : "is corrupt: it has bytes after its checksum");
    }
    if (file_size > availableMemoryBytes()) {
      raise(FailureKind::IOError, "cannot read the checkpoint " + path + ": its " +
                                      std::to_string(file_size) +
                                      " bytes are more than the memory available");
    }
    bytes.resize(static_cast<std::size_t>(file_size));
    readAt(bytes, kHeaderBytes);
  }
  return decodeCheckpoint(bytes, path);
}

}  // namespace turtles::lab
