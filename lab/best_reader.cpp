#include "best_reader.hpp"

#include <algorithm>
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

// The seed and word width of a record, from the object or, for a --lineage file, its first line.
void readWorld(const nlohmann::json& object, const std::string& where, BestRecord& record) {
  record.seed = object.at("seed").get<std::int64_t>();
  record.bits = object.at("bits").get<std::int64_t>();
  if (record.bits < 4 || record.bits > 32) {
    raise(FailureKind::ValueError,
          where + " has bits " + std::to_string(record.bits) + ", outside 4 … 32");
  }
}

// The fields that both kinds of record have; `world` holds the seed and the word width.
BestRecord recordOf(const nlohmann::json& object, const nlohmann::json& world,
                    const std::string& where) {
  BestRecord record;
  readWorld(world, where, record);
  record.generation = object.at("generation").get<std::int64_t>();
  record.score = object.at("score").get<std::int64_t>();
  record.steps = object.at("steps").get<std::int64_t>();
  record.genome = parseGenome(object.at("genome").get<std::vector<std::string>>(), record.bits,
                              "the genome of " + where);
  return record;
}

BestRecord bestRecordOf(const nlohmann::json& object, const std::string& where) {
  BestRecord record = recordOf(object, object, where);
  for (const nlohmann::json& cell : object.at("path")) {
    if (!cell.is_array() || cell.size() != 2) {
      throw nlohmann::json::type_error::create(302, "a path entry is not an [x, y] pair", &cell);
    }
    record.path.push_back({cell[0].get<std::int64_t>(), cell[1].get<std::int64_t>()});
  }
  return record;
}

// The non-empty line `line` (1-based; 0 for the last) of a file whose first `skipped` lines are
// not records, and its name in messages.
struct RecordLine {
  std::string text;
  std::string where;
};

RecordLine findRecord(const std::string& path, std::int64_t line, std::int64_t skipped) {
  const FoundLine found = findLine(path, line == 0 ? 0 : line + skipped);
  const std::int64_t count = std::max<std::int64_t>(found.count - skipped, 0);
  if (line < 0 || line > count || count == 0) {
    raise(FailureKind::ValueError, path + " has " + std::to_string(count) +
                                       " records, so there is no line " + std::to_string(line));
  }
  const std::int64_t number = line == 0 ? count : line;
  return {found.text, path + " line " + std::to_string(number)};
}

}  // namespace

BestRecord readBestRecord(const std::string& path, std::int64_t line) {
  const RecordLine found = findRecord(path, line, 0);
  try {
    return bestRecordOf(nlohmann::json::parse(found.text), found.where);
  } catch (const nlohmann::json::exception& error) {
    raise(FailureKind::ValueError, found.where + " is not a best-turtle record: " + error.what());
  }
}

BestRecord readLineageRecord(const std::string& path, std::int64_t line) {
  const RecordLine found = findRecord(path, line, 1);
  nlohmann::json world;
  try {
    world = nlohmann::json::parse(findLine(path, 1).text);
  } catch (const nlohmann::json::exception& error) {
    raise(FailureKind::ValueError,
          path + " line 1 is not the record of a run's world: " + error.what());
  }
  try {
    BestRecord record = recordOf(nlohmann::json::parse(found.text), world, found.where);
    record.has_path = false;
    return record;
  } catch (const nlohmann::json::exception& error) {
    raise(FailureKind::ValueError, found.where + " is not a lineage record: " + error.what());
  }
}

}  // namespace turtles::lab
