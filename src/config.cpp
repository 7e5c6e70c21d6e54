#include "config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>

#include "json.hpp"
#include "runtime/failure.hpp"
#include "runtime/memory.hpp"
#include "text_file.hpp"

namespace turtles {

namespace {

// A block of text that grows in place where it can: a large block is moved by remapping its
// pages, so a long stream is never held twice while it grows.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() { std::free(data_); }

  std::string_view text() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  char* end() { return data_ + size_; }
  void added(std::size_t count) { size_ += count; }

  // Exhausted memory ends as a failed operator new does.
  void reserve(std::size_t capacity) {
    for (;;) {
      if (void* grown = std::realloc(data_, capacity)) {
        data_ = static_cast<char*>(grown);
        capacity_ = capacity;
        return;
      }
      const std::new_handler handler = std::get_new_handler();
      if (handler == nullptr) throw std::bad_alloc();
      handler();
    }
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads the whole file, or fails when the file holds no text or more text than can be held.
void readWholeFile(const std::string& path, TextBuffer& text) {
  // POSIX has no text mode, so a plain read is already the binary read the file needs.
  struct stat status;
  const FileDescriptor file = openTextFile(path, status);
  if (file.get() < 0) raise(FailureKind::IOError, "cannot open: " + path);
  const std::size_t limit = textLimit();
  const auto file_size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
  if (file_size > limit) raise(FailureKind::IOError, errnoMessage(EFBIG));
  // One byte more than a regular file holds lets the read that finds its end land without
  // growing; a file that grows, or a stream, grows the buffer up to one byte past the limit.
  constexpr std::size_t kStep = std::size_t{1} << 16;
  text.reserve(std::min((S_ISREG(status.st_mode) ? file_size : kStep) + 1, limit + 1));
  for (;;) {
    if (text.size() == text.capacity()) {
      if (text.size() > limit) raise(FailureKind::IOError, errnoMessage(EFBIG));
      text.reserve(std::min(std::max(2 * text.capacity(), kStep), limit + 1));
    }
    const ssize_t count = ::read(file.get(), text.end(), text.capacity() - text.size());
    if (count == 0) return;
    if (count < 0) {
      if (errno == EINTR) continue;
      raise(FailureKind::IOError, errnoMessage(errno));
    }
    text.added(static_cast<std::size_t>(count));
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
JsonValue field(JsonValue root, std::string_view key, std::initializer_list<JsonKind> accepted) {
  std::string path = ".";
  path += key;
  const std::optional<JsonValue> value = root.find(key);
  if (!value) raise(FailureKind::KeyError, "key not found: " + path);
  for (const JsonKind kind : accepted) {
    if (value->kind() == kind) return *value;
  }
  raise(FailureKind::JsonKindError, "Incorrect JSON kind. Wanted '" + kindSet(accepted) + "' in '" +
                                        path + "' but got '" +
                                        std::string(jsonKindName(value->kind())) + "'.");
}

std::int64_t intField(JsonValue root, std::string_view key) {
  return field(root, key, {JsonKind::JInt}).integer();
}

constexpr ConfigurationKey kConfigurationKeys[] = {
    {"size", &Input::size, nullptr},
    {"treasure_count", &Input::treasure_count, nullptr},
    {"lifetime", &Input::lifetime, nullptr},
    {"population", &Input::population, nullptr},
    {"instruction_set", nullptr, &Input::instruction_set},
    {"bits", &Input::bits, nullptr},
};

// The keys that the configuration reads; the reader keeps nothing else of the file.
constexpr auto kFieldKeys = [] {
  std::array<std::string_view, std::size(kConfigurationKeys)> keys{};
  for (std::size_t k = 0; k < keys.size(); ++k) keys[k] = kConfigurationKeys[k].name;
  return keys;
}();

Input inputOf(const JsonDocument& document) {
  const JsonValue root = document.root();
  Input input;
  for (const ConfigurationKey& key : kConfigurationKeys) {
    if (key.integer != nullptr) {
      input.*key.integer = intField(root, key.name);
    } else {
      input.*key.text =
          std::string(field(root, key.name, {JsonKind::JNull, JsonKind::JString}).text());
    }
  }
  return input;
}

Input loadText(std::string_view text) {
  const JsonDocument document = parseJsonFields(text, "input", kFieldKeys);
  // The text was bounded by what it and the strings kept of it can take; a kept string is copied
  // once more into the configuration, which must fit too, as the text had to.
  if (document.heldBytes() > availableMemoryBytes()) {
    raise(FailureKind::IOError, errnoMessage(EFBIG));
  }
  return inputOf(document);
}

}  // namespace

Input loadInput(const std::string& path) {
  TextBuffer text;
  readWholeFile(path, text);
  return loadText(text.text());
}

Input loadInput(const std::string& path, std::string& text) {
  TextBuffer read;
  readWholeFile(path, read);
  Input input = loadText(read.text());
  text = read.text();
  return input;
}

Input parseInput(std::string_view text) {
  return inputOf(parseJsonFields(text, "input", kFieldKeys));
}

std::span<const ConfigurationKey> configurationKeys() {
  return kConfigurationKeys;
}

std::string configurationValueJson(const Input& input, const ConfigurationKey& key) {
  if (key.integer != nullptr) return std::to_string(input.*key.integer);
  std::string quoted = "\"";
  for (const char c : input.*key.text) {
    const auto byte = static_cast<unsigned char>(c);
    // The escapes that nlohmann's writer uses, so that a tool writing either way writes the same.
    constexpr std::string_view kShort = "\b\t\n\f\r";
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (kShort.find(c) != std::string_view::npos) {
      quoted += '\\';
      quoted += "btnfr"[kShort.find(c)];
    } else if (byte < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\u00";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

std::string configurationValueText(const Input& input, const ConfigurationKey& key) {
  return key.integer != nullptr ? std::to_string(input.*key.integer) : input.*key.text;
}

std::span<const std::string_view> inputKeys() {
  return kFieldKeys;
}

std::vector<std::string> unknownInputKeys(std::string_view text) {
  std::vector<std::string> keys;
  parseJsonFields(text, "input", kFieldKeys, keys);
  return keys;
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
