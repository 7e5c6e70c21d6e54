#include "outputs/best_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "commands/listing.hpp"
#include "config.hpp"
#include "outputs/compression.hpp"
#include "runtime/failure.hpp"
#include "text_file.hpp"

namespace turtles::lab {

void visitLines(const std::string& path, const std::function<bool(std::string_view)>& visit) {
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
    std::FILE*& stream;
    ~Closer() { std::fclose(stream); }
  } closer{stream};
  const std::size_t limit = textLimit();
  if (S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) > limit) {
    raise(FailureKind::IOError, path + ": " + errnoMessage(EFBIG));
  }
  // A compressed file's lines are read from its text, which memory holds as it would the file.
  std::string decoded;
  if (const Compression compression = compressionOf(path); compression != Compression::None) {
    std::string bytes;
    char chunk[1 << 16];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0;) {
      bytes.append(chunk, got);
      if (bytes.size() > limit) raise(FailureKind::IOError, path + ": " + errnoMessage(EFBIG));
    }
    if (std::ferror(stream)) {
      raise(FailureKind::IOError, "cannot read: " + path + " (" + errnoMessage(errno) + ")");
    }
    try {
      decoded = decompressed(bytes, compression, limit);
    } catch (const Failure& failure) {
      raise(failure.kind(), path + ": " + failure.message());
    }
    // A stream of the text in place of the file's; an empty text is an empty file.
    if (decoded.empty()) return;
    std::FILE* memory = ::fmemopen(decoded.data(), decoded.size(), "r");
    if (memory == nullptr) raise(FailureKind::IOError, "cannot read: " + path);
    std::fclose(stream);
    stream = memory;
  }
  std::size_t read = 0;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  struct Freer {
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
    if (!visit(text)) return;
  }
  if (std::ferror(stream)) {
    raise(FailureKind::IOError, "cannot read: " + path + " (" + errnoMessage(errno) + ")");
  }
}

namespace {

// The non-empty line number `line` of a file (1-based; 0 for the last), and how many such lines
// the file has up to it. Only that line is kept, so a long file of long lines costs its longest
// line, not its size.
struct FoundLine {
  std::string text;
  std::int64_t count = 0;
};

FoundLine findLine(const std::string& path, std::int64_t line) {
  FoundLine found;
  visitLines(path, [&found, line](std::string_view text) {
    ++found.count;
    found.text.assign(text);
    return found.count != line;
  });
  return found;
}

// Where a record stands, and what kind of record it is: "a best-turtle record", "a lineage record";
// and the text of each of its integers too long for 64 bits, which the parsed record holds only
// as the nearest double ("1e+20"), so that a message gives them as they were written.
struct RecordSite {
  std::string where;
  const char* kind;
  std::map<double, std::string> long_integers = {};
};

// Builds the document as nlohmann's parser does, and notes the text of every integer literal
// that it can hold only as a double.
class RecordParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  RecordParser(nlohmann::json& result, std::map<double, std::string>& long_integers)
      : json_sax_dom_parser(result), long_integers_(long_integers) {}

  bool number_float(double value, const std::string& text) {
    if (text.find_first_of(".eE") == std::string::npos) long_integers_.emplace(value, text);
    return json_sax_dom_parser::number_float(value, text);
  }

 private:
  std::map<double, std::string>& long_integers_;
};

nlohmann::json parseRecord(const std::string& text, RecordSite& site) {
  nlohmann::json record;
  RecordParser parser(record, site.long_integers);
  nlohmann::json::sax_parse(text, &parser);
  return record;
}

[[noreturn]] void notARecord(const RecordSite& site, const std::string& why) {
  raise(FailureKind::ValueError, site.where + " is not " + site.kind + ": " + why);
}

// The integer member `key` of a record, from `low` to `high`: a number written as an integer,
// never as a fraction or with an exponent, and never one that the 64-bit range cannot hold.
std::int64_t integerOf(const nlohmann::json& value, const std::string& field, std::int64_t low,
                       std::int64_t high, const RecordSite& where) {
  const std::string range = " is not in " + std::to_string(low) + " … " + std::to_string(high);
  if (value.is_number_unsigned()) {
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
  if (value.is_number_float() && std::isfinite(value.get<double>()) &&
      std::trunc(value.get<double>()) == value.get<double>() &&
      std::abs(value.get<double>()) >= 0x1p63) {
    // An integer literal beyond 64 bits is read as a float.
    const auto written = where.long_integers.find(value.get<double>());
    notARecord(where, field + " " +
                          (written != where.long_integers.end() ? written->second : value.dump()) +
                          range);
  }
  notARecord(where, field + " is " + value.dump() + ", not an integer");
}

std::int64_t integerField(const nlohmann::json& object, const char* key, std::int64_t low,
                          std::int64_t high, const RecordSite& where) {
  const auto member = object.find(key);
  if (member == object.end()) notARecord(where, std::string("it has no ") + key);
  return integerOf(*member, key, low, high, where);
}

constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

// The members that both kinds of record have; `world` holds the seed and the word width, which a
// --best record holds itself and a --lineage file in its first line.
BestRecord recordOf(const nlohmann::json& object, const nlohmann::json& world,
                    const RecordSite& where) {
  if (!object.is_object() || !world.is_object()) notARecord(where, "it is no JSON object");
  BestRecord record;
  record.seed = integerField(world, "seed", kLeast, kMost, where);
  record.map_seed = object.contains("map_seed")
                        ? integerField(object, "map_seed", kLeast, kMost, where)
                        : record.seed;
  record.generation = integerField(object, "generation", 0, kMost, where);
  record.score = integerField(object, "score", kLeast, kMost, where);
  record.steps = integerField(object, "steps", 0, kMost, where);
  record.bits = integerField(world, "bits", 4, 32, where);
  if (world.contains("size")) {
    Input input;
    for (const ConfigurationKey& key : configurationKeys()) {
      const std::string name(key.name);
      if (key.integer == &Input::bits) {
        input.bits = record.bits;
      } else if (key.integer != nullptr) {
        input.*key.integer = integerField(world, name.c_str(), kLeast, kMost, where);
      } else {
        const auto text = world.find(name);
        if (text == world.end() || !text->is_string()) {
          notARecord(where, "its " + name + " is no string");
        }
        input.*key.text = text->get<std::string>();
      }
    }
    record.input = input;
  }
  record.genome = parseGenome(object.at("genome").get<std::vector<std::string>>(), record.bits,
                              "the genome of " + where.where);
  return record;
}

BestRecord bestRecordOf(const nlohmann::json& object, const RecordSite& where) {
  BestRecord record = recordOf(object, object, where);
  // A compact record (without --best-walk) leaves the walk to the replay.
  if (!object.contains("path")) {
    record.has_path = false;
    return record;
  }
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

// The non-empty line `line` (1-based; 0 for the last) of a file whose first `skipped` lines are
// not records.
std::pair<std::string, RecordSite> findRecord(const std::string& path, std::int64_t line,
                                              std::int64_t skipped, const char* kind) {
  FoundLine found = findLine(path, line == 0 ? 0 : line + skipped);
  const std::int64_t count = std::max<std::int64_t>(found.count - skipped, 0);
  if (line < 0 || line > count || count == 0) {
    raise(FailureKind::ValueError, path + " has " + std::to_string(count) +
                                       " records, so there is no line " + std::to_string(line));
  }
  const std::int64_t number = line == 0 ? count : line;
  return {std::move(found.text), RecordSite{path + " line " + std::to_string(number), kind}};
}

}  // namespace

BestRecord readBestRecord(const std::string& path, std::int64_t line) {
  auto [text, site] = findRecord(path, line, 0, "a best-turtle record");
  try {
    const nlohmann::json record = parseRecord(text, site);
    return bestRecordOf(record, site);
  } catch (const nlohmann::json::exception& error) {
    notARecord(site, error.what());
  }
}

BestRecord readLineageRecord(const std::string& path, std::int64_t line) {
  auto [text, site] = findRecord(path, line, 1, "a lineage record");
  RecordSite world_site{path + " line 1", "the record of a run's world"};
  nlohmann::json world;
  try {
    world = parseRecord(findLine(path, 1).text, world_site);
  } catch (const nlohmann::json::exception& error) {
    notARecord(world_site, error.what());
  }
  if (!world.is_object()) notARecord(world_site, "it is no JSON object");
  try {
    // The world's numbers are read with the record's site, so it knows their texts too.
    site.long_integers.merge(world_site.long_integers);
    BestRecord record = recordOf(parseRecord(text, site), world, site);
    record.has_path = false;
    return record;
  } catch (const nlohmann::json::exception& error) {
    notARecord(site, error.what());
  }
}

}  // namespace turtles::lab
