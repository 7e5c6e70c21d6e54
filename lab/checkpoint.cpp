#include "checkpoint.hpp"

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

#include "checked_json.hpp"
#include "config.hpp"
#include "digest.hpp"
#include "instruction_sets/any_bit.hpp"
#include "output_file.hpp"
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
// The magic text is 23 bytes, the format number 4 and the body length 8, so the body starts at
// byte 35.
constexpr std::size_t kHeaderBytes = kMagic.size() + 4 + 8;
constexpr std::size_t kDigestBytes = 32;
constexpr std::string_view kObserverPrefix = "observer/";

}  // namespace

// Lowest byte first, whatever the machine: 0x01020304 goes out as 04 03 02 01. ByteReader puts the
// bytes together in the same order, so the two must change together.
void ByteWriter::u32(std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) u8(static_cast<std::uint8_t>(value >> shift));
}

void ByteWriter::u64(std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) u8(static_cast<std::uint8_t>(value >> shift));
}

void ByteReader::fail(const std::string& what) const {
  raise(FailureKind::ValueError, where_ + " " + what);
}

// Compares with what is left instead of adding to the offset, because a huge length from a corrupt
// file could make the sum wrap round and pass. The view points into the reader's bytes and must
// not outlive them.
std::string_view ByteReader::raw(std::size_t length) {
  if (length > bytes_.size() - offset_) fail("is truncated or corrupt: it ends inside a value");
  const std::string_view bytes = bytes_.substr(offset_, length);
  offset_ += length;
  return bytes;
}

std::uint8_t ByteReader::u8() {
  return static_cast<std::uint8_t>(raw(1)[0]);
}

std::uint32_t ByteReader::u32() {
  const std::string_view bytes = raw(4);
  std::uint32_t value = 0;
  // Starts with the last byte, the highest one. The cast matters where char is signed: a byte of
  // 0x80 or more would otherwise be sign-extended and overwrite the bits above it.
  for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<std::uint8_t>(bytes[k]);
  return value;
}

std::uint64_t ByteReader::u64() {
  const std::string_view bytes = raw(8);
  std::uint64_t value = 0;
  for (int k = 7; k >= 0; --k) value = (value << 8) | static_cast<std::uint8_t>(bytes[k]);
  return value;
}

void ByteReader::expectEnd() const {
  if (!atEnd()) fail("is corrupt: it has bytes after its last value");
}

namespace {

// Appends a section whose payload `write` appends, and gives it its length afterwards: the
// population, the largest part by far, goes to the file's buffer without a copy of its own.
template <typename Write>
void addSectionWith(ByteWriter& file, std::string_view name, Write write) {
  file.u32(static_cast<std::uint32_t>(name.size()));
  file.raw(name);
  // An offset, not a pointer, since appending the payload may move the buffer.
  const std::size_t length_at = file.bytes().size();
  file.u64(0);
  write(file);
  ByteWriter length;
  // The 8 is the length field itself: if it starts at byte 100 and the file now has 128 bytes, the
  // payload is 128 - 100 - 8 = 20 bytes.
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
      {"generations_done", run.generation()},
      {"random_state", {turtles::state.s0, turtles::state.s1}},
      {"treasures", nlohmann::json::array()},
      {"work", nlohmann::json::object()},
  };
  for (const WorkCount& entry : kWorkCounts) {
    state["work"][entry.name] = run.work().*entry.count;
  }
  for (const Location& treasure : getTreasures(run.map())) {
    state["treasures"].push_back({treasure.x, treasure.y});
  }
  const std::string manifest = notes.manifest;
  const std::string run_text = state.dump();
  const std::string resume = notes.resume.dump();
  ByteWriter file;
  file.bytes().reserve(kHeaderBytes + populationBytes(run) + manifest.size() + run_text.size() +
                       resume.size() + 4096 + kDigestBytes);
  file.raw(kMagic);
  file.u32(kCheckpointFormat);
  file.u64(0);  // the body's length, once it is written
  addSection(file, "manifest", manifest);
  addSection(file, "run", run_text);
  addSection(file, "resume", resume);
  addSectionWith(file, "population", [&run](ByteWriter& out) { encodePopulation(run, out); });
  for (CheckpointState* observer : observers) {
    addSection(file, std::string(kObserverPrefix) + observer->checkpointSection(),
               observer->saveState(run));
  }
  ByteWriter body_length;
  body_length.u64(file.bytes().size() - kHeaderBytes);
  file.bytes().replace(kHeaderBytes - 8, 8, body_length.bytes());
  const Sha256 digest = sha256(file.bytes());
  file.raw(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return std::move(file.bytes());
}

namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      throw std::system_error(errno, std::generic_category());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Closes a descriptor when it goes.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

const char* nameOf(ReplacedFile::Kind kind) {
  return kind == ReplacedFile::Kind::Checkpoint ? "checkpoint" : "manifest";
}

// Whether a path is written in place rather than replaced: it leads to a descriptor's file or to
// anything but a regular file.
bool writtenInPlace(const LinkEnd& end) {
  struct stat status {};
  return end.descriptor || (::stat(end.name.c_str(), &status) == 0 && !S_ISREG(status.st_mode));
}

std::string temporaryName(const std::filesystem::path& target) {
  return target.string() + ".tmp";
}

bool sameFile(int fd, const struct stat& other) {
  struct stat mine {};
  return fd >= 0 && ::fstat(fd, &mine) == 0 && mine.st_dev == other.st_dev &&
         mine.st_ino == other.st_ino;
}

}  // namespace

std::optional<std::string> ReplacedFile::temporaryOf(const std::string& path, Kind kind) {
  const LinkEnd end = linkEnd(path);
  // A checkpoint that is no file is refused, and a manifest that is none has no temporary.
  if (kind == Kind::Manifest && writtenInPlace(end)) return std::nullopt;
  return temporaryName(end.name);
}

void ReplacedFile::raiseWriteFailure(const std::string& what, int error_number) const {
  raise(FailureKind::IOError, std::string("cannot write the ") + nameOf(kind_) + " " + path_ +
                                  ": " + what + " (" + errnoMessage(error_number) + ")");
}

ReplacedFile::ReplacedFile(std::string path, Kind kind) : path_(std::move(path)), kind_(kind) {
  const LinkEnd end = linkEnd(path_);
  target_ = end.name;
  if (writtenInPlace(end)) {
    if (kind_ == Kind::Checkpoint) {
      raise(FailureKind::IOError, "cannot write the checkpoint " + path_ +
                                      ": it is not a regular file (a checkpoint must be a file)");
    }
    in_place_ = true;
    if (::access(path_.c_str(), W_OK) != 0) raiseWriteFailure("cannot write it", errno);
    return;
  }
  const std::string directory = target_.parent_path().string();
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    raiseWriteFailure("cannot write in " + directory, errno);
  }
  held_ = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (held_ < 0 && errno == EACCES) held_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  if (held_ < 0 && errno != ENOENT) raiseWriteFailure("cannot open it", errno);
  if (held_ >= 0 && ::flock(held_, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    ::close(held_);
    held_ = -1;
    if (error_number == EWOULDBLOCK) {
      raise(FailureKind::IOError, "cannot open: " + path_ + " (another turtles-lab is writing it)");
    }
    raiseWriteFailure("cannot lock it", error_number);
  }
  ::unlink(temporaryName(target_).c_str());
}

ReplacedFile::~ReplacedFile() {
  if (held_ >= 0) ::close(held_);
}

void ReplacedFile::writeInPlace(std::string_view bytes) {
  Descriptor file;
  file.fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (file.fd < 0) raiseWriteFailure("cannot open it", errno);
  struct stat status {};
  // A regular file reached through a descriptor's link (standard output sent to a file) holds
  // one manifest, the last.
  if (::fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(file.fd, 0) != 0) {
    raiseWriteFailure("ftruncate", errno);
  }
  try {
    writeAll(file.fd, bytes);
  } catch (const std::system_error& error) {
    raiseWriteFailure("write", error.code().value());
  }
}

void ReplacedFile::write(std::string_view bytes) {
  if (in_place_) {
    writeInPlace(bytes);
    return;
  }
  const std::string directory = target_.parent_path().string();
  const std::string temporary = temporaryName(target_);
  Descriptor file;
  // An unnamed file vanishes with the process that is killed while writing it; it gets the
  // temporary name only for the moment before the rename.
  file.fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  const bool unnamed = file.fd >= 0;
  if (!unnamed) {
    file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file.fd < 0) raiseWriteFailure("cannot create " + temporary, errno);
  }
  try {
    try {
      writeAll(file.fd, bytes);
    } catch (const std::system_error& error) {
      raiseWriteFailure("write", error.code().value());
    }
    if (::fsync(file.fd) != 0) raiseWriteFailure("fsync", errno);
    // The new version is locked before it takes the name, so that the name never leads to an
    // unlocked file while the run lasts.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) raiseWriteFailure("cannot lock it", errno);
    struct stat named {};
    if (::lstat(target_.c_str(), &named) == 0 && !sameFile(held_, named)) {
      // Another file took the name since the last write: replaced only when no one writes it.
      if (!S_ISREG(named.st_mode)) {
        raiseWriteFailure("it is no longer a regular file", EEXIST);
      }
      Descriptor other;
      other.fd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (other.fd >= 0 && ::flock(other.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        raiseWriteFailure("another turtles-lab is writing it", EWOULDBLOCK);
      }
    }
    if (unnamed) {
      // A temporary left by a process killed between the link and the rename goes first.
      ::unlink(temporary.c_str());
      const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        raiseWriteFailure("cannot link " + temporary, errno);
      }
    }
    if (::rename(temporary.c_str(), target_.c_str()) != 0) {
      raiseWriteFailure("cannot rename " + temporary, errno);
    }
  } catch (const Failure&) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (held_ >= 0) ::close(held_);
  held_ = file.release();
  Descriptor dir;
  dir.fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0 || ::fsync(dir.fd) != 0) raiseWriteFailure("fsync of " + directory, errno);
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

// Checks from the outside in: magic, format, length, checksum, and the sections last. The format
// comes before the length and checksum so that a checkpoint of another format is reported as that
// and not as damaged.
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
  // The first test keeps the subtraction in the second from wrapping. Subtracting also avoids a
  // sum with body_length, which may be any 64-bit number here. A body of 1000 bytes needs a file
  // of 35 + 1000 + 32 = 1067.
  if (bytes.size() - kHeaderBytes < kDigestBytes ||
      bytes.size() - kHeaderBytes - kDigestBytes < body_length) {
    header.fail("is truncated: it holds " + std::to_string(bytes.size()) + " of " +
                std::to_string(kHeaderBytes + body_length + kDigestBytes) + " bytes");
  }
  // Too short is already ruled out, so a difference means extra bytes.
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
  // Each turn takes a name and its payload, both led by their lengths. If a name occurs twice, the
  // later payload replaces the earlier one.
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
  // The prefix is cut off again, so the keys are the names that checkpointSection returns and
  // restoreObservers looks up. Sections that are neither fixed nor an observer's are not carried
  // over.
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

namespace {

// The population of the checkpoint, its evaluated turtles run again on the restored map.
void restorePopulation(RunState& run, const LoadedCheckpoint& checkpoint) {
  ByteReader in(checkpoint.population, checkpoint.path + "'s population");
  const std::uint64_t count = in.u64();
  if (count != static_cast<std::uint64_t>(run.input().population)) {
    in.fail("has " + std::to_string(count) + " turtles, not the configuration's " +
            std::to_string(run.input().population));
  }
  const std::size_t word_bytes = Genome::bytesPerWord(run.input().bits);
  const std::uint64_t word_limit = std::uint64_t{1} << run.input().bits;
  const auto genome_length = static_cast<std::uint64_t>(anybitGeometry(run.input().bits).length);
  std::vector<std::uint64_t> parents;
  run.turtles().clear();
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint8_t evaluated = in.u8();
    parents.push_back(in.u64());
    const std::uint64_t length = in.u64();
    if (evaluated > 1 || parents.back() > count) {
      in.fail("is corrupt at turtle " + std::to_string(k));
    }
    // Every genome of a run has the configuration's length, which its runs count on.
    if (length != genome_length) {
      in.fail("has a genome of " + std::to_string(length) + " words at turtle " +
              std::to_string(k) + ", where the configuration's genomes have " +
              std::to_string(genome_length));
    }
    const std::string_view words = in.raw(length * word_bytes);
    Genome genome;
    genome.resize(run.input().bits, length);
    const bool in_range = genome.visit([&words, word_limit](auto span) {
      std::memcpy(span.data(), words.data(), span.size_bytes());
      for (const auto word : span) {
        if (word >= word_limit) return false;
      }
      return true;
    });
    if (!in_range)
      in.fail("has a word too wide for the configuration at turtle " + std::to_string(k));
    auto turtle = std::make_shared<Turtle>();
    turtle->setGenome(std::move(genome));
    if (evaluated == 1) {
      // A run depends on nothing but the genome, the map and the configuration: running it again
      // gives the results the run had, and it is not counted as a run of the run.
      run.runner().run(*turtle);
      turtle->score = run.scorer().scoreOf(*turtle);
      turtle->evaluated = true;
    }
    run.turtles().push_back(std::move(turtle));
  }
  in.expectEnd();
  for (std::size_t k = 0; k < run.turtles().size(); ++k) {
    if (parents[k] != 0) run.turtles()[k]->parent = run.turtles()[parents[k] - 1];
  }
}

}  // namespace

RunState restoreRun(const LoadedCheckpoint& checkpoint) {
  const CheckedJson state(checkpoint.run, checkpoint.path + "'s run");
  const std::string configuration = state["configuration"].text();
  const std::int64_t seed = state["seed"].integer();
  RunState run;
  try {
    run = prepareRun(seed, parseInput(configuration));
  } catch (const Failure& failure) {
    // The configuration's own message, as turtles gives it, and the file it came from: whatever
    // is wrong with it, the checkpoint is what holds it.
    raise(FailureKind::ValueError,
          checkpoint.path + "'s run is corrupt: its configuration: " + failure.message());
  }
  std::vector<std::vector<std::int64_t>> treasures;
  for (const Location& treasure : getTreasures(run.map())) {
    treasures.push_back({treasure.x, treasure.y});
  }
  const CheckedJson recorded = state["treasures"];
  bool same = recorded.size() == treasures.size();
  for (std::size_t k = 0; same && k < treasures.size(); ++k) {
    same = recorded[k].size() == 2 && recorded[k][std::size_t{0}].integer() == treasures[k][0] &&
           recorded[k][1].integer() == treasures[k][1];
  }
  if (!same) {
    raise(FailureKind::ValueError,
          checkpoint.path + " records a map other than the one its seed and configuration make");
  }
  restorePopulation(run, checkpoint);
  const CheckedJson work = state["work"];
  for (const WorkCount& entry : kWorkCounts) {
    run.work().*entry.count = work[entry.name].unsignedInteger();
  }
  // Generations are counted in 64 bits with room for one more.
  run.setGeneration(
      state["generations_done"].integer(0, std::numeric_limits<std::int64_t>::max() - 1));
  const CheckedJson random = state["random_state"];
  if (random.size() != 2) random.fail("is not two numbers");
  const Rand restored{random[std::size_t{0}].unsignedInteger(), random[1].unsignedInteger()};
  if (restored.s0 == 0 && restored.s1 == 0) random.fail("is no state of the random source");
  turtles::state = restored;
  run.startReportClock();
  return run;
}

void restoreObservers(const LoadedCheckpoint& checkpoint, const RunState& run,
                      std::span<CheckpointState* const> observers,
                      std::span<const std::string> caches) {
  std::set<std::string> claimed(caches.begin(), caches.end());
  for (CheckpointState* observer : observers) {
    const std::string name = observer->checkpointSection();
    const auto found = checkpoint.observers.find(name);
    if (found == checkpoint.observers.end() && claimed.contains(name)) continue;
    if (found == checkpoint.observers.end()) {
      raise(FailureKind::ValueError,
            checkpoint.path + " has no state of the observer " + name + " that the run needs");
    }
    try {
      observer->loadState(run, found->second);
    } catch (const Failure& failure) {
      if (failure.kind() != FailureKind::ValueError) throw;
      // The observer knows what is wrong; the reader is told in which file.
      raise(FailureKind::ValueError,
            checkpoint.path + "'s state of the observer " + name + ": " + failure.message());
    }
    claimed.insert(name);
  }
  for (const auto& [name, payload] : checkpoint.observers) {
    if (!claimed.contains(name)) {
      raise(FailureKind::ValueError, checkpoint.path + " holds state of an observer " + name +
                                         " that this turtles-lab does not have");
    }
  }
}

}  // namespace turtles::lab
