// `turtles-lab view`: a run's outputs, or a sweep's, shown in the browser by a local web server
// that serves them read-only, or written into one page that needs no server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace turtles::lab {

// One run found through its manifest, and the outputs of it that may be served: the files that
// the manifest names which lie, links resolved, inside the directory being viewed.
struct ViewedRun {
  std::string name;  // the manifest's path relative to the directory viewed
  nlohmann::json manifest;
  std::vector<std::pair<std::string, std::filesystem::path>> outputs;  // option, file

  const std::filesystem::path* output(const std::string& option) const;
};

// The runs under `target`: the manifest it names, or every manifest of turtles-lab found below
// the directory it names (symbolic links are not followed). Read anew at every call, so that a
// run that is being written, or a sweep that gains jobs, is seen as it stands.
std::vector<ViewedRun> findViewedRuns(const std::filesystem::path& target);

// The bytes of `file` from `from` on, at most `limit` of them, and the file's size when read.
struct FilePiece {
  std::string bytes;
  std::uint64_t size = 0;
};
FilePiece readFilePiece(const std::filesystem::path& file, std::uint64_t from, std::uint64_t limit);

// The generations of which a --population file holds a snapshot, in the order written.
std::vector<std::int64_t> snapshotGenerations(const std::filesystem::path& population);

// The three hotmaps of generation `generation`, as JSON: every turtle's visit counts, the notable
// turtles' and the best turtle's, computed by replaying the snapshot's genomes on the run's map.
// `best` is the run's --best file, whose record of the generation gives the best turtle when it
// holds one. Raises a failure when the files do not hold what they should.
nlohmann::json hotmapsOf(const std::filesystem::path& population, const std::filesystem::path* best,
                         std::int64_t generation);

// One turtle's walk as JSON: the trace's steps, the genome's listing and the run's map, for
// record `line` of a --best file or ancestor `line` of a --lineage file (0 for the last).
nlohmann::json walkOf(const std::filesystem::path& file, bool lineage, std::int64_t line);

// The page with every view of `target`'s runs and their data written into it.
std::string exportedPage(const std::filesystem::path& target);

// Registers the view command with the program's command line.
void addViewCommand(CLI::App& app);

}  // namespace turtles::lab
