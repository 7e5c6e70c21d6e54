#include "best_reader.hpp"

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "listing.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

// The non-empty line number `line` of a file (1-based; 0 for the last), and how many such lines
// the file has up to it. Only that line is kept, so a long file of long lines costs its longest
// line, not its size.
struct FoundLine {
  std::string text;
  std::int64_t count = 0;
};

FoundLine findLine(const std::string& path, std::int64_t line) {
  std::ifstream file(path);
  if (!file) raise(FailureKind::IOError, "cannot open: " + path + " (" + errnoMessage(errno) + ")");
  FoundLine found;
  for (std::string text; std::getline(file, text);) {
    if (text.empty()) continue;
    ++found.count;
    found.text.swap(text);
    if (found.count == line) return found;
  }
  if (file.bad()) {
    raise(FailureKind::IOError, "cannot read: " + path + " (" + errnoMessage(errno) + ")");
  }
  return found;
}

BestRecord recordOf(const nlohmann::json& object, const std::string& where) {
  BestRecord record;
  record.seed = object.at("seed").get<std::int64_t>();
  record.generation = object.at("generation").get<std::int64_t>();
  record.score = object.at("score").get<std::int64_t>();
  record.steps = object.at("steps").get<std::int64_t>();
  record.bits = object.at("bits").get<std::int64_t>();
  if (object.contains("size")) {
    record.input = Input{object.at("size").get<std::int64_t>(),
                         object.at("treasure_count").get<std::int64_t>(),
                         object.at("lifetime").get<std::int64_t>(),
                         object.at("population").get<std::int64_t>(),
                         object.at("instruction_set").get<std::string>(),
                         record.bits};
  }
  if (record.bits < 4 || record.bits > 32) {
    raise(FailureKind::ValueError,
          where + " has bits " + std::to_string(record.bits) + ", outside 4 … 32");
  }
  record.genome = parseGenome(object.at("genome").get<std::vector<std::string>>(), record.bits,
                              "the genome of " + where);
  for (const nlohmann::json& cell : object.at("path")) {
    if (!cell.is_array() || cell.size() != 2) {
      throw nlohmann::json::type_error::create(302, "a path entry is not an [x, y] pair", &cell);
    }
    record.path.push_back({cell[0].get<std::int64_t>(), cell[1].get<std::int64_t>()});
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
