#include "config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "json.hpp"
#include "runtime/failure.hpp"

namespace turtles {

namespace {

// Closes the descriptor on every way out, failures included.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string readWholeFile(const std::string& path) {
  // POSIX has no text mode, so a plain read is already the binary read the file needs.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status;
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
    raise(FailureKind::IOError, "cannot open: " + path);
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count == 0) return text;
    if (count < 0) {
      if (errno == EINTR) continue;
      raise(FailureKind::IOError, errnoMessage(errno));
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string kindSet(std::initializer_list<JsonKind> kinds) {
  std::string set = "{";
  for (const JsonKind kind : kinds) {
    if (set.size() > 1) set += ", ";
    set += jsonKindName(kind);
  }
  return set + "}";
}

// The member `key` of the top-level value, which must have one of `accepted` kinds.
const JsonNode& field(const JsonNode& root, std::string_view key,
                      std::initializer_list<JsonKind> accepted) {
  std::string path = ".";
  path += key;
  const JsonNode* value = root.kind == JsonKind::JObject ? root.find(key) : nullptr;
  if (value == nullptr) raise(FailureKind::KeyError, "key not found: " + path);
  for (const JsonKind kind : accepted) {
    if (value->kind == kind) return *value;
  }
  raise(FailureKind::JsonKindError, "Incorrect JSON kind. Wanted '" + kindSet(accepted) + "' in '" +
                                        path + "' but got '" +
                                        std::string(jsonKindName(value->kind)) + "'.");
}

std::int64_t intField(const JsonNode& root, std::string_view key) {
  return field(root, key, {JsonKind::JInt}).integer;
}

}  // namespace

Input loadInput(const std::string& path) {
  return parseInput(readWholeFile(path));
}

Input parseInput(std::string_view text) {
  const JsonNode root = parseJson(text, "input");
  Input input;
  input.size = intField(root, "size");
  input.treasure_count = intField(root, "treasure_count");
  input.lifetime = intField(root, "lifetime");
  input.population = intField(root, "population");
  input.instruction_set = field(root, "instruction_set", {JsonKind::JNull, JsonKind::JString}).text;
  input.bits = intField(root, "bits");
  return input;
}

void checkInput(const Input& input) {
  if (input.bits < 4 || input.bits > 32) {
    raise(FailureKind::Defect, "bits in input json must be between 4 and 32 (inclusive).");
  }
  if (input.population < 1) {
    raise(FailureKind::Defect, "population in input json must be at least 1.");
  }
  if (input.size < 1) raise(FailureKind::Defect, "size in input json must be at least 1.");
  // A square beyond int64 holds every possible treasure count.
  std::int64_t cells;
  if (!__builtin_mul_overflow(input.size, input.size, &cells) && input.treasure_count > cells) {
    raise(FailureKind::Defect, "treasure_count in input json must be at most size * size.");
  }
}

std::int64_t parseSeed(std::string_view argument) {
  std::size_t pos = 0;
  const bool negative = argument.starts_with('-');
  if (negative || argument.starts_with('+')) pos = 1;
  if (pos == argument.size() || argument[pos] < '0' || argument[pos] > '9') {
    raise(FailureKind::ValueError, "invalid integer: " + std::string(argument));
  }
  // The magnitude saturates just past the largest one a negative seed may have, so any number
  // of digits is read without overflow and the form is checked to the end before the range.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  for (; pos < argument.size(); ++pos) {
    const char c = argument[pos];
    if (c == '_') continue;
    if (c < '0' || c > '9') {
      raise(FailureKind::ValueError, "invalid integer: " + std::string(argument));
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit + 1 : magnitude * 10 + digit;
  }
  if (magnitude > (negative ? kLimit : kLimit - 1)) {
    raise(FailureKind::ValueError, "Parsed integer outside of valid range");
  }
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

}  // namespace turtles
