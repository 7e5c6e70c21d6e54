/*
 * Shows the outputs of runs in a browser, either from a small HTTP server or as one HTML page with
 * the data built in. findViewedRuns looks for manifests and lists the output files they name, and
 * a run's position in that list is the number by which requests ask for it. hotmapsOf and walkOf
 * compute their answers by replaying genomes, under one lock, because the replays share a random
 * source. The server scans and reads again for each data request, while the export calls the same
 * functions once and stores their answers under the request strings.
 */
#include "commands/view.hpp"

#include <httplib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "commands/listing.hpp"
#include "commands/trace.hpp"
#include "instruction_sets/any_bit.hpp"
#include "outputs/best_reader.hpp"
#include "rank.hpp"
#include "running/stop_request.hpp"
#include "runtime/failure.hpp"
#include "statistics.hpp"
#include "turtle.hpp"
#include "view_page.hpp"

namespace turtles::lab {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A manifest is a few kilobytes; anything much larger named *.json is not one, and is not read.
constexpr std::uintmax_t kManifestLimit = 16u << 20;
// A sweep's directory holds a few thousand files; a scan stops at this many entries.
constexpr std::size_t kScanLimit = 200000;
// The most of a file one answer carries: the page asks again from where it stopped.
constexpr std::uint64_t kPieceLimit = 8u << 20;
// The walks that an exported page carries: the lineage's ancestors beyond them are left out.
constexpr std::int64_t kExportedAncestors = 400;

// Gives nothing for whatever is not a plain readable file within the limit, so a scan can pass
// over it without an exception. The status is taken without following links, which means a
// symbolic link is turned down even when it leads to a regular file.
std::optional<std::string> readSmallFile(const fs::path& file, std::uintmax_t limit) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
  const std::uintmax_t size = fs::file_size(file, error);
  if (error || size > limit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // Fewer bytes may arrive than the size promised, for instance when the file is cut short in
  // between; the text keeps only what was read.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Whether `file`, every link resolved, is a regular file inside `root` (itself resolved).
bool liesInside(const fs::path& file, const fs::path& root) {
  std::error_code error;
  // Fails for a path that does not exist, so a missing file counts as not inside.
  const fs::path resolved = fs::canonical(file, error);
  if (error || !fs::is_regular_file(resolved, error)) return false;
  // Compares the paths part by part and not as text: /data/run2/a does not lie inside /data/run,
  // though the letters begin the same. The file is inside when every part of the root has been
  // matched.
  const auto [root_end, unused] =
      std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  (void)unused;
  return root_end == root.end();
}

std::optional<ViewedRun> viewedRunOf(const fs::path& manifest, const fs::path& root) {
  const std::optional<std::string> text = readSmallFile(manifest, kManifestLimit);
  if (!text) return std::nullopt;
  // Parsing with exceptions turned off gives a discarded value for bad JSON, so a stray .json file
  // is simply not a run.
  json parsed = json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() ||
      parsed.value("program", "") != "turtles-lab") {
    return std::nullopt;
  }
  ViewedRun run;
  run.name = manifest.lexically_relative(root).generic_string();
  const json outputs = parsed.value("outputs", json::array());
  if (outputs.is_array()) {
    for (const json& output : outputs) {
      // An entry without a textual option and path is skipped, and the run keeps its other
      // outputs.
      if (!output.is_object() || !output.value("option", json()).is_string() ||
          !output.value("path", json()).is_string()) {
        continue;
      }
      const std::string option = output["option"];
      const fs::path recorded = output["path"].get<std::string>();
      // A copied run directory holds its files beside its manifest, where the recorded absolute
      // paths no longer lead.
      for (const fs::path& file :
           {recorded.is_absolute() ? recorded : manifest.parent_path() / recorded,
            manifest.parent_path() / recorded.filename()}) {
        // The recorded place is tried first and the manifest's own directory second; the first
        // candidate inside the root wins. An output found in neither place is left out of the run.
        if (liesInside(file, root)) {
          run.outputs.emplace_back(option, fs::canonical(file));
          break;
        }
      }
    }
  }
  // The manifest is moved only now, after the outputs have been taken from it.
  run.manifest = std::move(parsed);
  return run;
}

// An absent parameter gives the fallback, but one that is present must be a whole number of 0 or
// more. "12x" stops the parse before the end of the text and is refused, as are an empty value,
// "-1" and a number too large for 64 bits.
std::int64_t integerParameter(const httplib::Request& request, const char* name,
                              std::int64_t fallback) {
  if (!request.has_param(name)) return fallback;
  const std::string text = request.get_param_value(name);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    raise(FailureKind::ValueError,
          std::string("the parameter ") + name + " is not an integer of 0 or more");
  }
  return value;
}

// The world line of a --population or --lineage file: the run's seed and configuration.
struct World {
  std::int64_t seed = 0;
  Input input;
};

World worldOf(const json& line, const std::string& file) {
  // A missing key, a value of the wrong type and a line that is not a JSON object all throw inside
  // this block and come out as one failure that names the file.
  try {
    World world;
    world.seed = line.at("seed").get<std::int64_t>();
    world.input.size = line.at("size").get<std::int64_t>();
    world.input.treasure_count = line.at("treasure_count").get<std::int64_t>();
    world.input.lifetime = line.at("lifetime").get<std::int64_t>();
    world.input.population = line.at("population").get<std::int64_t>();
    world.input.instruction_set = line.at("instruction_set").get<std::string>();
    world.input.bits = line.at("bits").get<std::int64_t>();
    return world;
  } catch (const json::exception&) {
    raise(FailureKind::ValueError, file + "'s first line is not the world of a run");
  }
}

// Gives the positions as pairs in the order x, y, such as [[3,2],[0,9]].
json cells(const std::vector<Location>& locations) {
  json list = json::array();
  for (const Location& location : locations) list.push_back({location.x, location.y});
  return list;
}

// The library's run draws from one random source and the map is placed by it: one replay at a
// time, whichever thread of the server asks.
std::mutex& replayLock() {
  // One mutex for the whole process, held by hotmapsOf and walkOf while they replay. It is not
  // recursive, so code that holds it must not call either of them.
  static std::mutex lock;
  return lock;
}

}  // namespace

// The pointer leads into this run and lasts only as long as the run does. Null means that the run
// has no such output; if an option is listed twice, the first entry counts.
const fs::path* ViewedRun::output(const std::string& option) const {
  for (const auto& [its_option, file] : outputs) {
    if (its_option == option) return &file;
  }
  return nullptr;
}

// A directory is searched with everything below it, while a single file is read as a manifest
// whose own directory is the root that its outputs must lie in. A target that cannot be resolved
// gives an empty list, not a failure.
std::vector<ViewedRun> findViewedRuns(const fs::path& target) {
  std::error_code error;
  std::vector<ViewedRun> runs;
  if (!fs::is_directory(target, error)) {
    const fs::path manifest = fs::canonical(target, error);
    if (error) return runs;
    if (std::optional<ViewedRun> run = viewedRunOf(manifest, manifest.parent_path())) {
      run->name = manifest.filename().string();
      runs.push_back(std::move(*run));
    }
    return runs;
  }
  const fs::path root = fs::canonical(target, error);
  if (error) return runs;
  // Counts every entry visited, not only manifests, so the limit bounds the time a scan takes in a
  // large tree.
  std::size_t seen = 0;
  for (fs::recursive_directory_iterator
           it(root, fs::directory_options::skip_permission_denied, error),
       end;
       it != end && seen < kScanLimit; it.increment(error), ++seen) {
    // An error ends the walk, and the runs found so far are still returned.
    if (error) break;
    const fs::directory_entry& entry = *it;
    // is_regular_file follows a link to its target, so links have to be ruled out by a test of
    // their own.
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    if (entry.path().extension() != ".json") continue;
    if (std::optional<ViewedRun> run = viewedRunOf(entry.path(), root)) {
      runs.push_back(std::move(*run));
    }
  }
  // Directories are walked in no fixed order. Requests name a run by its position in this list, so
  // sorting by name makes the same set of manifests give the same numbers at each scan.
  std::sort(runs.begin(), runs.end(),
            [](const ViewedRun& a, const ViewedRun& b) { return a.name < b.name; });
  return runs;
}

// Returns at most `limit` bytes from `from` on, together with the size of the whole file, which
// tells the caller whether more is to come.
FilePiece readFilePiece(const fs::path& file, std::uint64_t from, std::uint64_t limit) {
  FilePiece piece;
  std::ifstream in(file, std::ios::binary);
  if (!in) raise(FailureKind::IOError, "cannot open: " + file.string());
  in.seekg(0, std::ios::end);
  piece.size = static_cast<std::uint64_t>(in.tellg());
  // A start at or past the end is no error: it gives no bytes and the current size. The test also
  // keeps the unsigned subtraction below from wrapping round.
  if (from >= piece.size) return piece;
  in.seekg(static_cast<std::streamoff>(from));
  // With a size of 100, a start of 90 and a limit of 20, this asks for the 10 bytes that are left.
  piece.bytes.resize(static_cast<std::size_t>(std::min(limit, piece.size - from)));
  in.read(piece.bytes.data(), static_cast<std::streamsize>(piece.bytes.size()));
  piece.bytes.resize(static_cast<std::size_t>(in.gcount()));
  return piece;
}

namespace {

// Calls `line_sink` with each whole line of `file` after its first, and returns the first.
template <typename Sink>
std::string forEachLine(const fs::path& file, Sink&& line_sink) {
  std::ifstream in(file, std::ios::binary);
  if (!in) raise(FailureKind::IOError, "cannot open: " + file.string());
  std::string first;
  // The first line is set apart because it describes the run's world and is not a row.
  std::getline(in, first);
  std::string line;
  // A line still being written has no line feed yet: it is left for the next look.
  while (std::getline(in, line) && !in.eof()) {
    // The sink returns false to stop early, which spares reading the rest of a long file.
    if (!line_sink(line)) break;
  }
  return first;
}

// The generation of a snapshot's row, read from its start without parsing the rest.
std::optional<std::int64_t> rowGeneration(const std::string& line) {
  // The row must begin with exactly this text, without blanks. From {"generation":12,"id":3} the
  // parse below takes 12 and stops at the comma.
  constexpr std::string_view kStart = "{\"generation\":";
  if (!line.starts_with(kStart)) return std::nullopt;
  std::int64_t generation = 0;
  const char* begin = line.data() + kStart.size();
  const auto [end, error] = std::from_chars(begin, line.data() + line.size(), generation);
  if (error != std::errc()) return std::nullopt;
  return generation;
}

}  // namespace

std::vector<std::int64_t> snapshotGenerations(const fs::path& population) {
  std::vector<std::int64_t> generations;
  forEachLine(population, [&](const std::string& line) {
    // A line that does not begin as a row is passed over here, not reported.
    const std::optional<std::int64_t> g = rowGeneration(line);
    // Only neighbours are compared, so rows of generations 0, 0, 10, 10 give 0 and 10. This relies
    // on the rows of a generation standing together.
    if (g && (generations.empty() || generations.back() != *g)) generations.push_back(*g);
    return true;
  });
  return generations;
}

// Collects the genomes of one generation, replays them all on the run's map and counts how often
// each cell is walked on: by all turtles, by the notable ones and by the best. `best` may be null
// when the run has no such file.
json hotmapsOf(const fs::path& population, const fs::path* best, std::int64_t generation) {
  const std::string file = population.string();
  std::vector<std::vector<std::string>> genomes;
  std::string first;
  first = forEachLine(population, [&](const std::string& line) {
    const std::optional<std::int64_t> g = rowGeneration(line);
    if (!g || *g < generation) return true;
    // Rows are taken to stand in rising order of generation: earlier ones are skipped cheaply,
    // without parsing the JSON, and the first later one ends the reading.
    if (*g > generation) return false;
    const json row = json::parse(line, nullptr, false);
    if (row.is_discarded() || !row.contains("genome") || !row["genome"].is_array()) {
      raise(FailureKind::ValueError, file + " holds a row of generation " +
                                         std::to_string(generation) + " that is not a turtle");
    }
    std::vector<std::string>& words = genomes.emplace_back();
    for (const json& word : row["genome"]) {
      if (!word.is_string())
        raise(FailureKind::ValueError, file + " holds a genome word that is not text");
      words.push_back(word.get<std::string>());
    }
    return true;
  });
  const json world_line = json::parse(first, nullptr, false);
  const World world = worldOf(world_line, file);
  // Raised before any replay, and it also ensures that the sorted list further down has a front
  // element.
  if (genomes.empty()) {
    raise(FailureKind::ValueError,
          file + " holds no snapshot of generation " + std::to_string(generation));
  }
  std::optional<BestRecord> best_record;
  if (best != nullptr) {
    // The --best file's record of the generation, when it has one, is the very best turtle of
    // the run, whichever of several equal scores a replay in order of id would put first.
    std::ifstream in(*best, std::ios::binary);
    std::string line;
    // Counts every whole line from 1, those without a generation included, because the record is
    // then read by its line number.
    for (std::int64_t number = 1; std::getline(in, line) && !in.eof(); ++number) {
      const std::size_t at = line.find("\"generation\":");
      if (at == std::string::npos) continue;
      // Stays at -1 if no number follows, which is below any generation a request can ask for, so
      // the line is skipped.
      std::int64_t g = -1;
      const char* begin = line.data() + at + std::string_view("\"generation\":").size();
      std::from_chars(begin, line.data() + line.size(), g);
      if (g < generation) continue;
      if (g == generation) best_record = readBestRecord(best->string(), number);
      // Reached at the first line whose generation is not below the one wanted. Whether or not it
      // matched, later lines cannot, as long as the records stand in rising order.
      break;
    }
  }

  // Taken only once the files have been read, so that requests wait for each other's replays and
  // not for each other's reading.
  const std::lock_guard<std::mutex> lock(replayLock());
  // One map serves all the replays, because the turtles of a run share its layout.
  const Map map = mapOfRun(world.input, world.seed);
  Population turtles;
  for (const std::vector<std::string>& words : genomes) {
    const std::vector<std::uint32_t> genome =
        parseGenome(words, world.input.bits, "a genome of " + file);
    turtles.push_back(
        std::make_shared<Turtle>(replayRun(world.input, map, genome, [](const TraceStep&) {})));
  }
  // Has to come before the statistics: the notable positions index this sorted list, and its front
  // is the best turtle by score.
  sortTurtles(turtles);
  const PopulationStatistics stats = populationStatistics(turtles, world.input);
  const auto size = static_cast<std::size_t>(world.input.size);
  // Makes an empty grid and passes `add` a function that counts one cell. The three maps thus
  // differ only in which walks they feed in.
  auto counts = [&](auto&& add) {
    std::vector<std::int64_t> map_counts(size * size, 0);
    add([&](std::int64_t x, std::int64_t y) {
      // Positions off the map are dropped. With a size of 10, the cell x 3, y 2 is counted in
      // element 23.
      if (x >= 0 && y >= 0 && static_cast<std::size_t>(x) < size &&
          static_cast<std::size_t>(y) < size) {
        ++map_counts[static_cast<std::size_t>(y) * size + static_cast<std::size_t>(x)];
      }
    });
    return map_counts;
  };
  auto addTurtle = [](const Turtle& turtle, auto&& visit) {
    // Each visit counts, so a cell crossed three times by one turtle adds 3.
    for (std::size_t k = 0; k < turtle.path_x.size(); ++k)
      visit(turtle.path_x[k], turtle.path_y[k]);
  };
  json maps;
  maps["generation"] = generation;
  maps["size"] = world.input.size;
  maps["treasures"] = cells(getTreasures(map));
  maps["all"] = counts([&](auto&& visit) {
    for (const TurtleRef& turtle : turtles) addTurtle(*turtle, visit);
  });
  maps["notable"] = counts([&](auto&& visit) {
    for (const std::int64_t position : stats.notable) {
      addTurtle(*turtles[static_cast<std::size_t>(position)], visit);
    }
  });
  maps["best"] = counts([&](auto&& visit) {
    // A recorded path is used as it stands. Without one the walk comes from a replay of the
    // record's genome, and without a record it is that of the first sorted turtle.
    if (best_record && best_record->has_path) {
      for (const Location& cell : best_record->path) visit(cell.x, cell.y);
    } else if (best_record) {
      // A compact record (a run without --best-walk) has its walk from its genome, replayed.
      addTurtle(replayRun(world.input, map, best_record->genome, [](const TraceStep&) {}), visit);
    } else {
      addTurtle(*turtles.front(), visit);
    }
  });
  maps["best_from_record"] = best_record.has_value();
  maps["top_score"] = stats.top_score;
  return maps;
}

// Replays the turtle in one line of a --best or --lineage file and gives its steps, its genome as
// a listing, and what the map needs to draw them.
json walkOf(const fs::path& file, bool lineage, std::int64_t line) {
  RunTurtleOptions options;
  (lineage ? options.source.lineage : options.source.best) = file.string();
  // The configuration stays empty in these options, so runTurtleOf takes the one in the record, or
  // input.json for a record without one.
  options.source.line = line;
  // Held from here to the end, as the seeding in mapOfRun and the replay must not mix with those
  // of another thread.
  const std::lock_guard<std::mutex> lock(replayLock());
  const RunTurtle turtle = runTurtleOf(options);
  const Map map = mapOfRun(turtle.input, turtle.map_seed);
  const std::vector<Location> treasures = getTreasures(map);
  const AnybitGeometry geometry = anybitGeometry(turtle.input.bits);
  json steps = json::array();
  const Turtle replayed = replayRun(turtle.input, map, turtle.genome, [&](const TraceStep& step) {
    // The row is an array read by position: step, pc, word, x, y, event. A step that rewrote a
    // word gets a seventh element with the index, the new word and its meaning.
    json row = {step.step, step.pc, hexWord(step.word, turtle.input.bits),
                step.x,    step.y,  traceEventText(step, turtle.input, treasures.size())};
    if (step.event == TraceEvent::Rewrote) {
      row.push_back({step.index, hexWord(step.new_word, turtle.input.bits),
                     describeWord(step.new_word, geometry)});
    }
    steps.push_back(std::move(row));
  });
  // Lists the genome as it was before the run; rewritten words appear only in the steps.
  json listing = json::array();
  for (std::size_t k = 0; k < turtle.genome.size(); ++k) {
    listing.push_back(
        {hexWord(turtle.genome[k], turtle.input.bits), describeWord(turtle.genome[k], geometry)});
  }
  json walk;
  walk["size"] = turtle.input.size;
  walk["treasures"] = cells(treasures);
  walk["start"] = {turtle.input.size / 2, turtle.input.size / 2};
  // The middle of the map is the fallback for a turtle without a path; otherwise the first
  // recorded cell is used.
  if (!replayed.path_x.empty()) walk["start"] = {replayed.path_x.front(), replayed.path_y.front()};
  walk["generation"] = turtle.record ? turtle.record->generation : 0;
  walk["score"] = replayed.score;
  walk["steps_taken"] = replayed.steps;
  walk["steps"] = std::move(steps);
  walk["listing"] = std::move(listing);
  return walk;
}

namespace {

json runsJson(const std::vector<ViewedRun>& runs) {
  json list = json::array();
  for (const ViewedRun& run : runs) {
    json outputs = json::object();
    for (const auto& [option, file] : run.outputs) {
      std::error_code error;
      // The size is asked for with an error code, so a file that has gone since the scan does not
      // make the whole list fail.
      outputs[option] = fs::file_size(file, error);
    }
    list.push_back({{"name", run.name}, {"manifest", run.manifest}, {"outputs", outputs}});
  }
  return {{"runs", list}};
}

// An exported page's data: what the server would answer, keyed by the request that asks it.
json exportedData(const fs::path& target) {
  // One scan supplies all the answers, so the run numbers in the keys agree with the list stored
  // under /api/runs.
  const std::vector<ViewedRun> runs = findViewedRuns(target);
  json answers = json::object();
  answers["/api/runs"] = runsJson(runs);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const ViewedRun& run = runs[r];
    const std::string prefix = "run=" + std::to_string(r);
    for (const auto& [option, file] : run.outputs) {
      // The files that the page reads whole; the others come in as their maps and walks.
      if (option != "--stats" && option != "--lineage" && option != "--phylogeny") continue;
      // Keys are written out as request strings, for example /api/file?run=0&output=--stats. The
      // unlimited size puts the whole file into one answer.
      answers["/api/file?" + prefix + "&output=" + option] =
          readFilePiece(file, 0, std::numeric_limits<std::uint64_t>::max()).bytes;
    }
    // Stores an answer if it can be made. The right side of the assignment is evaluated first, so
    // a failure leaves no key behind, and the export goes on with the next view.
    const auto tryAnswer = [&](const std::string& key, auto&& make) {
      try {
        answers[key] = make();
      } catch (const Failure&) {
      } catch (const std::exception&) {
      }
    };
    if (const fs::path* population = run.output("--population")) {
      const std::vector<std::int64_t> generations = snapshotGenerations(*population);
      answers["/api/generations?" + prefix] = {{"generations", generations}};
      for (const std::int64_t g : generations) {
        tryAnswer("/api/maps?" + prefix + "&generation=" + std::to_string(g),
                  [&] { return hotmapsOf(*population, run.output("--best"), g); });
      }
    }
    if (const fs::path* best = run.output("--best")) {
      tryAnswer("/api/walk?" + prefix + "&source=best&line=0",
                [&] { return walkOf(*best, false, 0); });
    }
    if (const fs::path* lineage = run.output("--lineage")) {
      std::int64_t ancestors = 0;
      // The comma expression counts the line and then returns true to go on, so the result is the
      // number of whole lines after the first.
      forEachLine(*lineage, [&](const std::string&) { return ++ancestors, true; });
      for (std::int64_t line = std::max<std::int64_t>(1, ancestors - kExportedAncestors + 1);
           line <= ancestors; ++line) {
        tryAnswer("/api/walk?" + prefix + "&source=lineage&line=" + std::to_string(line),
                  [&] { return walkOf(*lineage, true, line); });
      }
    }
  }
  return answers;
}

void answerJson(httplib::Response& response, const json& body) {
  // Bytes in a file or message that are not valid UTF-8 are replaced in the output; the default
  // setting would throw while the answer is being written.
  response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace),
                       "application/json");
}

void refuse(httplib::Response& response, int status, const std::string& message) {
  response.status = status;
  answerJson(response, {{"error", message}});
}

// The page's answers: each request reads the files anew, and any failure a file gives is the
// answer to that request alone.
template <typename Handler>
httplib::Server::Handler guarded(Handler handler) {
  // The handler is copied into the wrapper, which the server keeps after this function has
  // returned. What the handler itself refers to must live as long as the server does.
  return [handler](const httplib::Request& request, httplib::Response& response) {
    try {
      handler(request, response);
    } catch (const Failure& failure) {
      // A Failure is told apart from other exceptions so that the answer can put its kind before
      // the message.
      refuse(response, 422,
             std::string(failureKindName(failure.kind())) + ": " + failure.message());
    } catch (const std::exception& error) {
      refuse(response, 422, error.what());
    }
  };
}

struct ViewOptions {
  std::string target;
  int port = 8765;
  std::string host = "127.0.0.1";
  // Left empty, the command serves the view; any name makes it write a page instead.
  std::string export_file;
};

// Compares the spelling only. Nothing is resolved, so just these three texts count as the
// loopback.
bool isLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// Sets up the routes, binds the port, starts a thread that waits for a stop request and then
// blocks in the server until it ends. The handlers refer to local variables here, which outlive
// them because the function does not return while the server listens.
void serve(const ViewOptions& options) {
  const fs::path target = options.target;
  httplib::Server server;
  // The request check needs the real port, which is known only after binding, later in this
  // function; it is atomic because the server's threads read it.
  std::atomic<int> bound_port{0};
  const bool loopback = isLoopback(options.host);

  // A page elsewhere on the web may point a browser at a loopback address under a name of its
  // own (DNS rebinding); the run's files answer only to the loopback's own names.
  server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
    // Set before any decision, so refusals carry these headers too.
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Cache-Control", "no-store");
    if (request.method != "GET" && request.method != "HEAD") {
      refuse(response, 405, "the view is read-only");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!loopback) return httplib::Server::HandlerResponse::Unhandled;
    std::string host = request.get_header_value("Host");
    const std::string port = ":" + std::to_string(bound_port.load());
    // "localhost:8765" becomes "localhost" when 8765 is the bound port. With another port the text
    // stays whole and matches none of the names below. An IPv6 address stands in brackets in this
    // header, unlike in the --host option.
    if (host.ends_with(port)) host.resize(host.size() - port.size());
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") {
      refuse(response, 403, "this view answers to the loopback's own names only");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    // The page carries its script and style inline, so those must be allowed; its requests for
    // data may go only to this server.
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; script-src 'unsafe-inline'; style-src "
                        "'unsafe-inline'; img-src data:; connect-src 'self'");
    response.set_content(std::string(kViewPage), "text/html; charset=utf-8");
  });
  server.Get("/api/runs", guarded([&](const httplib::Request&, httplib::Response& response) {
               answerJson(response, runsJson(findViewedRuns(target)));
             }));
  // Every file is asked for by its run's number and its option: no part of a request is ever a
  // path, so no request can name a file that the run's manifest does not.
  const auto runOf = [&](const httplib::Request& request, std::vector<ViewedRun>& runs) {
    // The list belongs to the caller, because the returned pointer leads into it and must stay
    // valid while the request is answered.
    runs = findViewedRuns(target);
    const std::int64_t r = integerParameter(request, "run", 0);
    // integerParameter has already refused negative numbers, so only the upper end needs a test.
    if (r >= static_cast<std::int64_t>(runs.size())) raise(FailureKind::ValueError, "no such run");
    return &runs[static_cast<std::size_t>(r)];
  };
  const auto outputOf = [](const ViewedRun& run, const std::string& option) {
    const fs::path* file = run.output(option);
    // Turns a missing output into a failure, which guarded sends back as a message.
    if (file == nullptr)
      raise(FailureKind::IOError, run.name + " has no output " + option + " here");
    return file;
  };
  server.Get(
      "/api/file", guarded([&](const httplib::Request& request, httplib::Response& response) {
        std::vector<ViewedRun> runs;
        const ViewedRun* run = runOf(request, runs);
        const fs::path* file = outputOf(*run, request.get_param_value("output"));
        const FilePiece piece = readFilePiece(
            *file, static_cast<std::uint64_t>(integerParameter(request, "from", 0)), kPieceLimit);
        // Lets the page see how much is left. A file of 20 MiB comes in three pieces, from 0, 8
        // MiB and 16 MiB, the last one holding 4 MiB.
        response.set_header("X-File-Size", std::to_string(piece.size));
        response.set_content(piece.bytes, "text/plain; charset=utf-8");
      }));
  server.Get("/api/generations",
             guarded([&](const httplib::Request& request, httplib::Response& response) {
               std::vector<ViewedRun> runs;
               const ViewedRun* run = runOf(request, runs);
               const fs::path* population = run->output("--population");
               // A run without a population file gives an empty list here, not a failure.
               answerJson(response, {{"generations", population == nullptr
                                                         ? std::vector<std::int64_t>()
                                                         : snapshotGenerations(*population)}});
             }));
  server.Get(
      "/api/maps", guarded([&](const httplib::Request& request, httplib::Response& response) {
        std::vector<ViewedRun> runs;
        const ViewedRun* run = runOf(request, runs);
        // The --best file may be absent, so its pointer is passed on as it is and may be null; the
        // population file is required.
        answerJson(response, hotmapsOf(*outputOf(*run, "--population"), run->output("--best"),
                                       integerParameter(request, "generation", 0)));
      }));
  server.Get("/api/walk",
             guarded([&](const httplib::Request& request, httplib::Response& response) {
               std::vector<ViewedRun> runs;
               const ViewedRun* run = runOf(request, runs);
               // Any other value, or none, means the --best file.
               const bool lineage = request.get_param_value("source") == "lineage";
               answerJson(response, walkOf(*outputOf(*run, lineage ? "--lineage" : "--best"),
                                           lineage, integerParameter(request, "line", 0)));
             }));

  int port = options.port;
  // Port 0 lets the system choose a free port, and the call returns the one it chose. Both ways of
  // failing end up as a negative number for the test below.
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port < 0) {
    raise(FailureKind::IOError, "cannot listen on " + options.host + " port " +
                                    std::to_string(options.port) + " (is it in use?)");
  }
  // Must be set before the server starts to listen, or the first requests would be compared with
  // port 0.
  bound_port = port;
  if (!loopback) {
    std::cerr << "turtles-lab view: warning: listening on " << options.host
              << ", where other machines may reach the run's files\n";
  }
  // An IPv6 address contains colons and has to stand in brackets in a URL: ::1 is shown as [::1].
  const std::string shown_host =
      options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  std::cout << "turtles-lab view: http://" << shown_host << ":" << port << "/ (Ctrl-C stops it)"
            << std::endl;

  // Comes before the watcher starts, so that an interrupt is noted as a request for it to see.
  armStopRequests();
  std::atomic<bool> done{false};
  // The listening call blocks this thread, so another one looks for a stop request every 50
  // milliseconds and stops the server from outside.
  std::thread watcher([&] {
    while (!done && stopRequest() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.stop();
  });
  server.listen_after_bind();
  // If the server ends by itself, this lets the watcher leave its loop; without it the join would
  // wait until a signal came.
  done = true;
  watcher.join();
  if (stopRequest() != 0) {
    std::cout << "turtles-lab view: stopped by " << stopSignalName(stopRequest()) << std::endl;
  }
}

std::string scriptSafe(const std::string& text) {
  // Inside a script element, "</" could end it early; "<\/" reads as the same JSON string.
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    safe += text[k];
    // Only the backslash is added here; the slash follows in the next round, so "</b>" becomes
    // "<\/b>" and other uses of "<" stay as they are.
    if (text[k] == '<' && k + 1 < text.size() && text[k + 1] == '/') safe += '\\';
  }
  return safe;
}

}  // namespace

std::string exportedPage(const fs::path& target) {
  std::string page(kViewPage);
  const std::string data =
      "<script>window.turtlesExport = " +
      scriptSafe(exportedData(target).dump(-1, ' ', false, json::error_handler_t::replace)) +
      ";</script>\n";
  // The data goes in front of the page's first script, so that window.turtlesExport is already set
  // when that script runs. A page without a script gets it at the end.
  const std::size_t at = page.find("<script>");
  page.insert(at == std::string::npos ? page.size() : at, data);
  return page;
}

void addViewCommand(CLI::App& app) {
  // Shared with the callback, which runs after this function has returned.
  auto options = std::make_shared<ViewOptions>();
  CLI::App* command = app.add_subcommand(
      "view",
      "Show a run's outputs, or a sweep's, in the browser: a local web server, or one page.");
  command
      ->add_option("target", options->target,
                   "A run's --manifest file, or a directory in which to find the manifests of a "
                   "sweep's runs")
      ->type_name("DIR|MANIFEST")
      ->required();
  command->add_option("--port", options->port, "The port to listen on; 0 takes a free one")
      ->type_name("P")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  CLI::Option* host =
      command
          ->add_option("--host", options->host,
                       "The address to listen on; another than the loopback's lets other "
                       "machines read the run's files")
          ->type_name("H")
          ->capture_default_str();
  command
      ->add_option("--export", options->export_file,
                   "Write one page that holds the views and their data, and serve nothing")
      ->type_name("FILE.html")
      ->excludes(host);
  command->callback([options] {
    std::error_code error;
    if (!fs::exists(options->target, error)) {
      raise(FailureKind::IOError,
            "cannot open: " + options->target + " (no such file or directory)");
    }
    const std::vector<ViewedRun> runs = findViewedRuns(options->target);
    // A file that is no manifest is refused, but a directory without runs is accepted: the server
    // scans it again for each request and can show runs that appear later.
    if (runs.empty() && !fs::is_directory(options->target, error)) {
      raise(FailureKind::ValueError, options->target + " is not the manifest of a turtles-lab run");
    }
    if (!options->export_file.empty()) {
      // The page is made in full before the file is opened and emptied, so a failure while
      // gathering the data leaves an existing file as it was.
      const std::string page = exportedPage(options->target);
      std::ofstream out(options->export_file, std::ios::binary | std::ios::trunc);
      out << page;
      // Closed before the test, because an error such as a full disk may show only when the last
      // buffered bytes are written.
      out.close();
      if (!out) raise(FailureKind::IOError, "cannot write: " + options->export_file);
      return;
    }
    serve(*options);
  });
}

}  // namespace turtles::lab
