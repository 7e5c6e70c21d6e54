/*
 * Reads one line of a file of JSON records and turns it into a BestRecord. readBestRecord has
 * findLine walk the file, keeping the text of a single line, and makes sure that the requested
 * line exists before it parses anything. recordOf then takes the parsed object apart member by
 * member, and the first thing it refuses is raised through notARecord with the file and line
 * number. Errors of the JSON library itself end in readBestRecord, where they become a ValueError
 * too.
 */
#include "best_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "listing.hpp"
#include "runtime/failure.hpp"
#include "text_file.hpp"

namespace turtles::lab {

namespace {

// The non-empty line number `line` of a file (1-based; 0 for the last), and how many such lines
// the file has up to it. Only that line is kept, so a long file of long lines costs its longest
// line, not its size. The file must be one that input.json could be, and no longer than text
// that memory could hold.
struct FoundLine {
  std::string text;
  std::int64_t count = 0;
};

// Stops at the requested line, so on success count equals line. With 0 or a negative line the
// comparison never holds, as count is at least 1 by then: the whole file is read and text keeps
// its last non-empty line.
FoundLine findLine(const std::string& path, std::int64_t line) {
  struct stat status;
  FileDescriptor file = openTextFile(path, status);
  if (file.get() < 0) {
    raise(FailureKind::IOError, "cannot open: " + path + " (" +
                                    (errno != 0 ? errnoMessage(errno) : "not a file of text") +
                                    ")");
  }
  std::FILE* stream = ::fdopen(file.get(), "r");
  if (stream == nullptr) raise(FailureKind::IOError, "cannot open: " + path);
  file.release();  // the stream owns the descriptor now
  struct Closer {
    std::FILE* stream;
    ~Closer() { std::fclose(stream); }
  } closer{stream};
  const std::size_t limit = textLimit();
  // Refuses a large regular file before reading it. For other kinds of file, or one that grows
  // meanwhile, the running total in the loop holds to the same limit.
  if (S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) > limit) {
    raise(FailureKind::IOError, path + ": " + errnoMessage(EFBIG));
  }
  std::size_t read = 0;
  FoundLine found;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  struct Freer {
    // A reference to the pointer, not a copy: getline may move the buffer when it grows it, and
    // the final address is the one to free.
    char*& buffer;
    ~Freer() { std::free(buffer); }
  } freer{buffer};
  for (;;) {
    errno = 0;
    const ssize_t length = ::getline(&buffer, &capacity, stream);
    if (length < 0) break;
    read += static_cast<std::size_t>(length);
    if (read > limit) raise(FailureKind::IOError, path + ": " + errnoMessage(EFBIG));
    std::string_view text(buffer, static_cast<std::size_t>(length));
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.empty()) continue;
    ++found.count;
    found.text.assign(text);
    if (found.count == line) return found;
  }
  // getline returns -1 at the end of the file as well as on an error; the stream's error flag
  // tells the two apart.
  if (std::ferror(stream)) {
    raise(FailureKind::IOError, "cannot read: " + path + " (" + errnoMessage(errno) + ")");
  }
  return found;
}

[[noreturn]] void notARecord(const std::string& where, const std::string& why) {
  raise(FailureKind::ValueError, where + " is not a best-turtle record: " + why);
}

// The integer member `key` of a record, from `low` to `high`: a number written as an integer,
// never as a fraction or with an exponent, and never one that the 64-bit range cannot hold.
std::int64_t integerOf(const nlohmann::json& value, const std::string& field, std::int64_t low,
                       std::int64_t high, const std::string& where) {
  const std::string range = " is not in " + std::to_string(low) + " … " + std::to_string(high);
  if (value.is_number_unsigned()) {
    // The parser stores a literal without a minus sign as unsigned. It is compared with high
    // before the cast, because 9223372036854775808 would turn negative as a signed value.
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(high)) {
      notARecord(where, field + " " + value.dump() + range);
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high) {
      notARecord(where, field + " " + value.dump() + range);
    }
    return number;
  }
  // For example 18446744073709551616, which is 2^64, arrives as a float and gets the range
  // message, as does 1e30; 1.5 and 3.0 fall through to the last message.
  if (value.is_number_float() && std::isfinite(value.get<double>()) &&
      std::trunc(value.get<double>()) == value.get<double>() &&
      std::abs(value.get<double>()) >= 0x1p63) {
    // An integer literal beyond 64 bits is read as a float.
    notARecord(where, field + " " + value.dump() + range);
  }
  notARecord(where, field + " is " + value.dump() + ", not an integer");
}

std::int64_t integerField(const nlohmann::json& object, const char* key, std::int64_t low,
                          std::int64_t high, const std::string& where) {
  const auto member = object.find(key);
  if (member == object.end()) notARecord(where, std::string("it has no ") + key);
  return integerOf(*member, key, low, high, where);
}

BestRecord recordOf(const nlohmann::json& object, const std::string& where) {
  if (!object.is_object()) notARecord(where, "it is no JSON object");
  constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  BestRecord record;
  record.seed = integerField(object, "seed", kLeast, kMost, where);
  record.generation = integerField(object, "generation", 0, kMost, where);
  record.score = integerField(object, "score", kLeast, kMost, where);
  record.steps = integerField(object, "steps", 0, kMost, where);
  record.bits = integerField(object, "bits", 4, 32, where);
  // The presence of size decides: with it the other configuration members are required, without it
  // input stays empty and they are not looked for.
  if (object.contains("size")) {
    Input input;
    input.size = integerField(object, "size", kLeast, kMost, where);
    input.treasure_count = integerField(object, "treasure_count", kLeast, kMost, where);
    input.lifetime = integerField(object, "lifetime", kLeast, kMost, where);
    input.population = integerField(object, "population", kLeast, kMost, where);
    const auto set = object.find("instruction_set");
    if (set == object.end() || !set->is_string()) {
      notARecord(where, "its instruction_set is no string");
    }
    input.instruction_set = set->get<std::string>();
    input.bits = record.bits;
    record.input = input;
  }
  // Comes after bits, since parseGenome takes the word width. A missing genome makes at() throw
  // and a wrong type makes get() throw; readBestRecord catches both.
  record.genome = parseGenome(object.at("genome").get<std::vector<std::string>>(), record.bits,
                              "the genome of " + where);
  std::size_t k = 0;
  for (const nlohmann::json& cell : object.at("path")) {
    if (!cell.is_array() || cell.size() != 2) {
      notARecord(where, "path entry " + std::to_string(k) + " is not an [x, y] pair");
    }
    const std::string entry = "path entry " + std::to_string(k);
    record.path.push_back({integerOf(cell[0], entry + " x", 0, kMost, where),
                           integerOf(cell[1], entry + " y", 0, kMost, where)});
    ++k;
  }
  return record;
}

}  // namespace

BestRecord readBestRecord(const std::string& path, std::int64_t line) {
  const FoundLine found = findLine(path, line);
  const std::int64_t count = found.count;
  if (line < 0 || line > count || count == 0) {
    raise(FailureKind::ValueError, path + " has " + std::to_string(count) +
                                       " records, so there is no line " + std::to_string(line));
  }
  const std::int64_t number = line == 0 ? count : line;
  const std::string where = path + " line " + std::to_string(number);
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(found.text);
    return recordOf(object, where);
  } catch (const nlohmann::json::exception& error) {
    raise(FailureKind::ValueError, where + " is not a best-turtle record: " + error.what());
  }
}

}  // namespace turtles::lab
