// The history of a run against the real turtles-lab: the phylogeny obeys the ALife standard, the
// pruned one is the full one restricted to the ancestry of the living, the line of descent agrees
// with both and replays with trace, and a run with every history output is the same run.
#include "history/history.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "driver.hpp"
#include "history/genome_census.hpp"
#include "history/phylogeny.hpp"
#include "lab_process.hpp"
#include "memory_stream.hpp"
#include "running/stepped_run.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;
using lab::HistoryRecorder;
using lab::Phylogeny;
using lab::TaxonSlot;

// The last generation is 39, a multiple of the 13 that the full run passes as --population-every.
// lastPopulation() needs that: with 41 generations, for example, the last would be 40 and have no
// snapshot.
constexpr int kGenerations = 40;
constexpr const char* kSeed = "11";

// The tests' fixed numbers rest on this configuration: 200 turtles, 10 treasures and genomes of 32
// words. A change to the shipped file changes them too.
std::string shippedConfiguration() {
  return fileText(fs::path(TURTLES_SOURCE_DIR) / "input.json");
}

// One row of a phylogeny CSV, by column.
struct TaxonRow {
  std::string text;  // the whole line
  std::int64_t id = 0;
  std::vector<std::int64_t> ancestors;
  std::int64_t origin = 0;
  std::string destruction;  // empty while alive
  std::string score;
  std::string steps;
  std::string mutations;
  std::string genome_hash;
};

// Checks with EXPECT because a function that returns a value cannot use ASSERT. A line without 8
// fields is therefore reported and skipped, so that the reads by index below stay within the
// fields.
std::vector<TaxonRow> phylogenyRows(const std::string& csv) {
  const std::vector<std::string> lines = linesOf(csv);
  EXPECT_EQ(lines.at(0),
            "id,ancestor_list,origin_time,destruction_time,score,steps,mutations,genome_hash");
  std::vector<TaxonRow> rows;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::vector<std::string> fields = splitOn(lines[k], ',');
    EXPECT_EQ(fields.size(), 8U) << lines[k];
    if (fields.size() != 8) continue;
    TaxonRow row;
    row.text = lines[k];
    row.id = std::stoll(fields[0]);
    EXPECT_TRUE(fields[1].size() >= 2 && fields[1].front() == '[' && fields[1].back() == ']')
        << lines[k];
    // Takes the brackets off: "[5]" leaves "5", a child of taxon 5, while "[]" leaves nothing and
    // the row stays without ancestors, which marks a root.
    const std::string inside = fields[1].substr(1, fields[1].size() - 2);
    if (!inside.empty()) row.ancestors.push_back(std::stoll(inside));
    row.origin = std::stoll(fields[2]);
    row.destruction = fields[3];
    row.score = fields[4];
    row.steps = fields[5];
    row.mutations = fields[6];
    row.genome_hash = fields[7];
    rows.push_back(row);
  }
  return rows;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
  std::vector<nlohmann::json> records;
  for (const std::string& line : linesOf(text)) records.push_back(nlohmann::json::parse(line));
  return records;
}

// One run with every history output, one with the phylogeny pruned, and one with none of them;
// each also records its statistics, best turtles and reports.
class HistoryTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once for the whole suite, so the three runs are shared by all its tests.
  // Tests that make files of their own put them beside the run directories, not inside them, and
  // leave the runs' outputs as they are.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::vector<std::string> common = {
        "run",        "--generations", std::to_string(kGenerations),
        "--seed",     kSeed,           "--best",
        "best.jsonl", "--reports",     "reports.txt"};
    for (const char* name : {"full", "pruned", "none"}) {
      fs::create_directory(dir_->path() / name);
      std::vector<std::string> args = common;
      args.insert(args.end(), {"--stats", "s.csv"});
      if (std::string(name) == "full") {
        // Only this run keeps every taxon and takes population snapshots, so the tests use it as
        // the reference for the pruned run.
        args.insert(args.end(), {"--phylogeny", "phylogeny.csv", "--phylogeny-all", "--lineage",
                                 "lineage.jsonl", "--population", "population.jsonl",
                                 "--population-every", "13"});
      } else if (std::string(name) == "pruned") {
        args.insert(args.end(), {"--phylogeny", "phylogeny.csv", "--lineage", "lineage.jsonl"});
      }
      const ProcessResult result = runLabIn(dir_->path() / name, args, shippedConfiguration());
      ASSERT_EQ(result.exit_status, 0) << name << ": " << result.err;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string text(const char* run, const char* file) {
    return fileText(dir_->path() / run / file);
  }

  // The ids of the last generation's turtles, from the population snapshot of the full run,
  // which records generation 39 (39 % 13 = 0).
  static std::set<std::int64_t> lastPopulation() {
    std::set<std::int64_t> ids;
    const std::vector<nlohmann::json> records = jsonLines(text("full", "population.jsonl"));
    // Record 0 describes the world and has no generation, so the turtles start at record 1.
    for (std::size_t k = 1; k < records.size(); ++k) {
      if (records[k]["generation"] == kGenerations - 1)
        ids.insert(records[k]["id"].get<std::int64_t>());
    }
    return ids;
  }

  // Static because GoogleTest makes a new fixture object for each test, while the directory has to
  // last from the suite's set-up to its tear-down.
  static TempDir* dir_;
};

TempDir* HistoryTest::dir_ = nullptr;

TEST_F(HistoryTest, TheFullPhylogenyObeysTheStandard) {
  const std::vector<TaxonRow> rows = phylogenyRows(text("full", "phylogeny.csv"));
  // Points into `rows`, which must stay unchanged while the map is in use.
  std::map<std::int64_t, const TaxonRow*> by_id;
  for (const TaxonRow& row : rows) {
    EXPECT_TRUE(by_id.emplace(row.id, &row).second) << "id " << row.id << " twice";
  }
  // Every turtle born is there, ids in order of birth from 0.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(by_id.begin()->first, 0);
  // With no id twice, a lowest id of 0 and a highest of one less than the number of rows leave no
  // gap: five rows can only be 0, 1, 2, 3 and 4.
  EXPECT_EQ(by_id.rbegin()->first, static_cast<std::int64_t>(rows.size()) - 1);
  std::set<std::int64_t> living;
  std::size_t roots = 0;
  for (const TaxonRow& row : rows) {
    if (row.ancestors.empty()) {
      ++roots;
      EXPECT_EQ(row.origin, 0) << row.text;
      EXPECT_EQ(row.mutations, "") << row.text;
    } else {
      ASSERT_EQ(row.ancestors.size(), 1U) << row.text;
      const auto parent = by_id.find(row.ancestors[0]);
      ASSERT_NE(parent, by_id.end()) << row.text;
      EXPECT_GT(row.origin, parent->second->origin) << row.text;
      EXPECT_LT(parent->first, row.id) << row.text;
      // A parent lives when its child is born: it survived the selection before the refill.
      if (!parent->second->destruction.empty()) {
        // A child with origin 8 is made in the refill after generation 7's selection, so its
        // parent may have a destruction of 7 or later, but not of 6.
        EXPECT_GE(std::stoll(parent->second->destruction), row.origin - 1) << row.text;
      }
      // A clone's row still has a count of mutations, 0; only a root, which has no parent to
      // differ from, leaves the field empty.
      EXPECT_FALSE(row.mutations.empty()) << row.text;
    }
    if (row.destruction.empty()) {
      living.insert(row.id);
    } else {
      // Equal times are allowed, for a turtle that is gone after the very generation it was born
      // for.
      EXPECT_GE(std::stoll(row.destruction), row.origin) << row.text;
    }
    EXPECT_FALSE(row.score.empty()) << row.text;
    EXPECT_FALSE(row.steps.empty()) << row.text;
    EXPECT_TRUE(std::regex_match(row.genome_hash, std::regex("[0-9a-f]{16}"))) << row.text;
  }
  EXPECT_EQ(roots, 200U);  // the first population, exactly
  // Rows without a destruction time must be exactly the turtles of the last snapshot, so a
  // survivor marked dead and a dead turtle left open both fail here.
  EXPECT_EQ(living, lastPopulation());
}

TEST_F(HistoryTest, ThePrunedPhylogenyIsTheFullOneRestrictedToTheAncestryOfTheLiving) {
  const std::vector<TaxonRow> full = phylogenyRows(text("full", "phylogeny.csv"));
  std::map<std::int64_t, const TaxonRow*> by_id;
  for (const TaxonRow& row : full) by_id[row.id] = &row;
  std::set<std::int64_t> kept;
  for (const TaxonRow& row : full) {
    if (!row.destruction.empty()) continue;
    // Climbs from a living taxon towards its root, keeping each one met. insert() reports false
    // for a taxon already kept, and the climb stops there, since an earlier climb has kept
    // everything above it. Shared ancestors are thus walked only once.
    for (const TaxonRow* r = &row; kept.insert(r->id).second && !r->ancestors.empty();) {
      r = by_id.at(r->ancestors[0]);
    }
  }
  std::string restricted =
      "id,ancestor_list,origin_time,destruction_time,score,steps,mutations,genome_hash\n";
  for (const TaxonRow& row : full) {
    if (kept.count(row.id) != 0) restricted += row.text + "\n";
  }
  // Without this check, a run in which every taxon had living descendants would make the
  // comparison below hold even if nothing were ever pruned.
  EXPECT_LT(kept.size(), full.size());  // the run did drop some lineages
  // Compares the whole text, so the pruned file must have the same rows as the full one, in the
  // same order and with every field unchanged.
  EXPECT_EQ(text("pruned", "phylogeny.csv"), restricted);
}

TEST_F(HistoryTest, TheLineOfDescentAgreesWithThePhylogenyAndEndsAtTheBest) {
  const std::vector<nlohmann::json> lineage = jsonLines(text("full", "lineage.jsonl"));
  // Pruning must leave the line of descent alone: the last generation's best turtle is alive, so
  // all its ancestors are kept.
  EXPECT_EQ(text("pruned", "lineage.jsonl"), text("full", "lineage.jsonl"));
  ASSERT_GE(lineage.size(), 3U);
  // The world first: the seed and the treasures, as the population snapshot has them.
  EXPECT_EQ(lineage[0]["seed"], 11);
  EXPECT_EQ(lineage[0]["treasures"].size(), 10U);
  EXPECT_EQ(lineage[0], jsonLines(text("full", "population.jsonl"))[0]);

  std::map<std::int64_t, TaxonRow> by_id;
  // Copies each row, unlike the maps of pointers in the tests above, because the vector that
  // phylogenyRows returns here lives only as long as this loop.
  for (const TaxonRow& row : phylogenyRows(text("full", "phylogeny.csv"))) by_id[row.id] = row;
  for (std::size_t k = 1; k < lineage.size(); ++k) {
    const nlohmann::json& record = lineage[k];
    SCOPED_TRACE(record.dump().substr(0, 80));
    const TaxonRow& row = by_id.at(record["id"].get<std::int64_t>());
    EXPECT_EQ(record["generation"], row.origin);
    EXPECT_EQ(std::to_string(record["score"].get<std::int64_t>()), row.score);
    EXPECT_EQ(std::to_string(record["steps"].get<std::int64_t>()), row.steps);
    // The line begins with a turtle of the first population. It has no parent to compare with, so
    // the checks on changes start at the second taxon.
    if (k == 1) {
      EXPECT_EQ(record["parent"], -1);
      EXPECT_TRUE(row.ancestors.empty());
      continue;
    }
    EXPECT_EQ(record["parent"], lineage[k - 1]["id"]);
    EXPECT_EQ(row.ancestors, std::vector<std::int64_t>{lineage[k - 1]["id"].get<std::int64_t>()});
    EXPECT_EQ(std::to_string(record["changes"].size()), row.mutations);
    // The parent's genome with the changed words is the record's genome.
    nlohmann::json genome = lineage[k - 1]["genome"];
    // A change is an index, the parent's word and the child's word. The old word is checked before
    // the new one replaces it, so a wrong index or a wrong old value fails even if the final
    // genome happened to agree.
    for (const nlohmann::json& change : record["changes"]) {
      EXPECT_EQ(genome[change[0].get<std::size_t>()], change[1]);
      genome[change[0].get<std::size_t>()] = change[2];
    }
    EXPECT_EQ(genome, record["genome"]);
  }
  // The last record is the last generation's best turtle, alive in the phylogeny.
  const nlohmann::json best = jsonLines(text("full", "best.jsonl")).back();
  EXPECT_EQ(lineage.back()["genome"], best["genome"]);
  EXPECT_EQ(lineage.back()["score"], best["score"]);
  EXPECT_EQ(by_id.at(lineage.back()["id"].get<std::int64_t>()).destruction, "");
}

// Each genome of the line goes through trace by itself, which must reach the same score from the
// lineage file alone, without the run that recorded it.
TEST_F(HistoryTest, EveryAncestorReplaysWithTraceToItsRecordedScore) {
  const std::vector<nlohmann::json> lineage = jsonLines(text("full", "lineage.jsonl"));
  for (std::size_t k = 1; k < lineage.size(); ++k) {
    const ProcessResult trace =
        runLabIn(dir_->path() / "full",
                 {"trace", "--lineage", "lineage.jsonl", "--line", std::to_string(k), "--no-map"});
    ASSERT_EQ(trace.exit_status, 0) << trace.err;
    const std::vector<std::string> lines = linesOf(trace.out);
    // The heading goes on to "; map" so that the generation is compared whole: a heading ending in
    // "generation 3" would also be a beginning of "generation 39".
    const std::string heading =
        "seed 11, generation " + std::to_string(lineage[k]["generation"].get<int>()) + "; map";
    EXPECT_EQ(lines.at(0).substr(0, heading.size()), heading) << "line " << k;
    EXPECT_EQ(lines.back(), "score " + std::to_string(lineage[k]["score"].get<std::int64_t>()))
        << "line " << k;
  }
}

TEST_F(HistoryTest, APopulationSnapshotHoldsEveryTurtleOfItsGenerationsInOrderOfBirth) {
  const std::vector<nlohmann::json> records = jsonLines(text("full", "population.jsonl"));
  std::map<std::int64_t, std::vector<nlohmann::json>> by_generation;
  for (std::size_t k = 1; k < records.size(); ++k) {
    by_generation[records[k]["generation"].get<std::int64_t>()].push_back(records[k]);
  }
  EXPECT_EQ(
      (std::vector<std::int64_t>{by_generation.begin()->first, by_generation.rbegin()->first}),
      (std::vector<std::int64_t>{0, 39}));
  // The three checks together fix the snapshots: four generations, the first 0 and the last 39.
  EXPECT_EQ(by_generation.size(), 4U);  // 0, 13, 26, 39
  const std::vector<std::string> stats = linesOf(text("full", "s.csv"));
  std::map<std::int64_t, TaxonRow> by_id;
  for (const TaxonRow& row : phylogenyRows(text("full", "phylogeny.csv"))) by_id[row.id] = row;
  for (const auto& [g, turtles] : by_generation) {
    SCOPED_TRACE(g);
    ASSERT_EQ(turtles.size(), 200U);
    // Starts from a real score rather than from 0, so the maximum is right whatever the range of
    // the scores.
    std::int64_t top = turtles[0]["score"];
    for (std::size_t k = 0; k < turtles.size(); ++k) {
      const nlohmann::json& turtle = turtles[k];
      // Ids are given in order of birth, so strictly rising ids show both the order of the records
      // and that no turtle is recorded twice.
      if (k > 0) {
        EXPECT_LT(turtles[k - 1]["id"], turtle["id"]);
      }
      const TaxonRow& row = by_id.at(turtle["id"].get<std::int64_t>());
      EXPECT_EQ(row.ancestors.empty() ? -1 : row.ancestors[0], turtle["parent"]);
      EXPECT_EQ(std::to_string(turtle["score"].get<std::int64_t>()), row.score);
      EXPECT_EQ(turtle["genome"].size(), 32U);
      // The snapshot has the words as hexadecimal text. Turning them back into numbers lets the
      // hash be computed anew and compared with the phylogeny's, which ties the two files together
      // by genome and not only by id.
      std::vector<std::uint32_t> words;
      for (const nlohmann::json& word : turtle["genome"]) {
        words.push_back(
            static_cast<std::uint32_t>(std::stoul(word.get<std::string>(), nullptr, 16)));
      }
      // Sixteen digits and the closing null. The format pads with zeros, as the phylogeny's column
      // always has 16 digits.
      char hash[17];
      std::snprintf(hash, sizeof hash, "%016llx",
                    static_cast<unsigned long long>(lab::genomeHash(words)));
      EXPECT_EQ(row.genome_hash, hash);
      top = std::max<std::int64_t>(top, turtle["score"]);
    }
    // The statistics of the same generation see the same turtles.
    EXPECT_EQ(splitOn(stats.at(static_cast<std::size_t>(g) + 1), ',')[4], std::to_string(top));
  }
}

TEST_F(HistoryTest, ARunWithEveryHistoryOutputIsTheSameRun) {
  for (const char* run : {"full", "pruned"}) {
    SCOPED_TRACE(run);
    EXPECT_EQ(text(run, "best.jsonl"), text("none", "best.jsonl"));
    EXPECT_EQ(maskCpuTime(text(run, "reports.txt")), maskCpuTime(text("none", "reports.txt")));
    // Matches the last field of every line with the comma before it, so a line ending in ",0.25"
    // loses just that. The CPU seconds differ from run to run even when the turtles do the same,
    // and all other columns must be equal.
    const std::regex cpu_seconds(",[^,\n]*\n");
    EXPECT_EQ(std::regex_replace(text(run, "s.csv"), cpu_seconds, "\n"),
              std::regex_replace(text("none", "s.csv"), cpu_seconds, "\n"));
  }
  // Two empty files would be equal as well, so the comparison above says something only if the
  // plain run wrote its best turtles.
  EXPECT_FALSE(text("none", "best.jsonl").empty());
}

// Runs one of the repository's scripts in `dir`, so relative paths in `args` are taken from there
// and the script's files land there.
ProcessResult runScript(const fs::path& dir, const std::string& script,
                        std::vector<std::string> args) {
  ProcessOptions options;
  options.program = std::string(TURTLES_SOURCE_DIR) + "/scripts/" + script;
  options.args = std::move(args);
  options.timeout_seconds = 120;
  return runTurtlesIn(dir, options);
}

TEST_F(HistoryTest, TheNewickTreeReadsBackWithTheLastPopulationAsItsLeaves) {
  if (std::system("/usr/bin/python3 -c 'import dendropy' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "DendroPy is not installed for /usr/bin/python3";
  }
  const fs::path& dir = dir_->path();
  std::string expected;
  for (const std::int64_t id : lastPopulation()) expected += std::to_string(id) + "\n";
  // The full file gives the tree of the pruned one; with --all, the dead leaves come back.
  struct Case {
    const char* csv;
    std::vector<std::string> options;
    bool only_living;
  };
  for (const Case& c : std::vector<Case>{{"pruned/phylogeny.csv", {}, true},
                                         {"full/phylogeny.csv", {}, true},
                                         {"full/phylogeny.csv", {"--all"}, false}}) {
    SCOPED_TRACE(c.csv);
    std::vector<std::string> args = {c.csv, "--newick", "tree.nwk"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult convert = runScript(dir, "phylogeny", args);
    ASSERT_EQ(convert.exit_status, 0) << convert.err;
    ProcessOptions read;
    read.program = "/usr/bin/python3";
    read.args = {"-c",
                 "import dendropy\n"
                 "tree = dendropy.Tree.get(path='tree.nwk', schema='newick')\n"
                 "print('\\n'.join(sorted((l.taxon.label for l in tree.leaf_node_iter()), "
                 "key=int)))\n"};
    const ProcessResult leaves = runTurtlesIn(dir, read);
    ASSERT_EQ(leaves.exit_status, 0) << leaves.err;
    if (c.only_living) {
      EXPECT_EQ(leaves.out, expected);
    } else {
      EXPECT_GT(linesOf(leaves.out).size(), lastPopulation().size());
    }
  }
  const ProcessResult refused = runScript(dir, "phylogeny", {"full/s.csv", "--newick", "x.nwk"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "phylogeny: full/s.csv has no column id, ancestor_list, origin_time, "
            "destruction_time\n");
  EXPECT_FALSE(fs::exists(dir / "x.nwk"));
}

TEST_F(HistoryTest, TheLineageScriptPlotsTheLineOfDescent) {
  if (std::system("/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "matplotlib is not installed for /usr/bin/python3";
  }
  const fs::path& dir = dir_->path();
  const ProcessResult plot = runScript(dir, "lineage", {"full/lineage.jsonl", "-o", "l.png"});
  ASSERT_EQ(plot.exit_status, 0) << plot.err;
  EXPECT_EQ(fileText(dir / "l.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A file whose records do not descend one from the other is refused, and nothing is drawn.
  std::vector<std::string> lines = linesOf(text("full", "lineage.jsonl"));
  std::swap(lines[2], lines[3]);
  std::string shuffled;
  for (const std::string& line : lines) shuffled += line + "\n";
  std::ofstream(dir / "shuffled.jsonl") << shuffled;
  const ProcessResult refused = runScript(dir, "lineage", {"shuffled.jsonl", "-o", "s.png"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("lineage: shuffled.jsonl line 3: taxon"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(dir / "s.png"));
}

TEST(HistoryExtinctionTest, APopulationThatDiesOutLeavesTheHistoryOfItsLastGeneration) {
  // Population 5, seed 2: no turtle survives the selection of generation 42.
  TempDir dir;
  const std::string config = std::regex_replace(
      shippedConfiguration(), std::regex("\"population\": *[0-9]+"), "\"population\": 5");
  const ProcessResult result =
      runLabIn(dir.path(),
               {"run", "--generations", "1000", "--seed", "2", "--phylogeny", "p.csv", "--lineage",
                "l.jsonl", "--population", "pop.jsonl", "--best", "best.jsonl"},
               config);
  // Status 3 is the end by extinction: the run stops long before the 1000 generations asked for,
  // and its history files must be complete all the same.
  ASSERT_EQ(result.exit_status, 3) << result.err;
  std::vector<std::int64_t> living;
  for (const TaxonRow& row : phylogenyRows(fileText(dir.path() / "p.csv"))) {
    if (row.destruction.empty()) living.push_back(row.id);
  }
  std::vector<std::int64_t> last;
  for (const nlohmann::json& record : jsonLines(fileText(dir.path() / "pop.jsonl"))) {
    // The world record that opens the file has no generation, so its presence is asked for before
    // its value is compared.
    if (record.contains("generation") && record["generation"] == 42) {
      last.push_back(record["id"].get<std::int64_t>());
    }
  }
  // Nobody survives the last selection, yet all five turtles of generation 42 count as alive at
  // the end: the history closes with the generation that ran, not with the empty population after
  // it.
  EXPECT_EQ(living.size(), 5U);
  EXPECT_EQ(living, last);
  const nlohmann::json best = jsonLines(fileText(dir.path() / "best.jsonl")).back();
  EXPECT_EQ(best["generation"], 42);
  EXPECT_EQ(jsonLines(fileText(dir.path() / "l.jsonl")).back()["genome"], best["genome"]);
}

// A run checkpointed at its end and extended by resume writes the history of the longer run, for
// a pruned phylogeny and for a full one. A pruned phylogeny may well be shorter at the new end
// than at the old (most seeds from 40 to 60 generations): the old rows must not outlive it.
TEST(HistoryResumeTest, AnExtendedRunWritesTheHistoryOfTheLongerRun) {
  struct Case {
    bool keep_all;
    const char* seed;
    const char* first;
    const char* extended;
  };
  std::vector<Case> table{{true, "11", "12", "30"}};
  for (const char* seed : {"1", "2", "3", "4", "5", "6"})
    table.push_back({false, seed, "40", "60"});
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.seed) + (c.keep_all ? " all" : " pruned"));
    TempDir dir;
    std::vector<std::string> history = {
        "--seed",       c.seed,      "--phylogeny",        "p.csv", "--lineage", "l.jsonl",
        "--population", "pop.jsonl", "--population-every", "7"};
    if (c.keep_all) history.push_back("--phylogeny-all");
    for (const char* name : {"whole", "extended"}) fs::create_directory(dir.path() / name);
    std::vector<std::string> whole = {"run", "--generations", c.extended};
    whole.insert(whole.end(), history.begin(), history.end());
    ASSERT_EQ(runLabIn(dir.path() / "whole", whole, shippedConfiguration()).exit_status, 0);
    std::vector<std::string> first = {"run", "--generations", c.first, "--checkpoint", "c.ckpt"};
    first.insert(first.end(), history.begin(), history.end());
    const ProcessResult start = runLabIn(dir.path() / "extended", first, shippedConfiguration());
    ASSERT_EQ(start.exit_status, 0) << start.err;
    const ProcessResult resume =
        runLabIn(dir.path() / "extended", {"resume", "c.ckpt", "--generations", c.extended});
    ASSERT_EQ(resume.exit_status, 0) << resume.err;
    for (const char* file : {"p.csv", "l.jsonl", "pop.jsonl"}) {
      EXPECT_EQ(fileText(dir.path() / "extended" / file), fileText(dir.path() / "whole" / file))
          << file;
    }
    EXPECT_GT(linesOf(fileText(dir.path() / "whole" / "l.jsonl")).size(), 2U);
  }
}

// The manifest counts the records of each history file, the lines below its first (the
// phylogeny's header, the run's world), whether the file was written once at the end or a
// generation at a time, and again after a resume that extends the run and rewrites the files.
TEST(HistoryManifestTest, TheManifestCountsTheRecordsOfEveryHistoryFile) {
  TempDir dir;
  const std::vector<std::string> run = {
      "run",   "--generations", "12",      "--seed",       "11",        "--phylogeny",
      "p.csv", "--lineage",     "l.jsonl", "--population", "pop.jsonl", "--population-every",
      "5",     "--stats",       "s.csv",   "--checkpoint", "c.ckpt",    "--manifest",
      "m.json"};
  ASSERT_EQ(runLabIn(dir.path(), run, shippedConfiguration()).exit_status, 0);
  const auto expectRowsOfLines = [&](const char* when) {
    const auto manifest = nlohmann::json::parse(fileText(dir.path() / "m.json"));
    ASSERT_EQ(manifest["outputs"].size(), 4U) << when;
    for (const auto& output : manifest["outputs"]) {
      const std::size_t lines = linesOf(fileText(output["path"].get<std::string>())).size();
      EXPECT_EQ(output["rows"], lines - 1) << when << " " << output["option"];
    }
  };
  expectRowsOfLines("at the end");
  ASSERT_EQ(runLabIn(dir.path(), {"resume", "c.ckpt", "--generations", "23"}).exit_status, 0);
  expectRowsOfLines("after the extension");
}

// Pruning on a phylogeny built by hand: a taxon goes when it is dead and has no kept child, and
// takes with it every ancestor that this leaves dead and childless.
TEST(PhylogenyTest, ADeadTaxonGoesWithItsLastLivingDescendant) {
  // The two genomes differ only in word 1, which is 2 in one and 9 in the other.
  const Genome genome(8, std::vector<std::uint32_t>{1, 2, 3, 4});
  const Genome mutant(8, std::vector<std::uint32_t>{1, 9, 3, 4});
  Phylogeny phylogeny(false);
  const TaxonSlot a = phylogeny.addRoot(0, genome);  // id 0
  const TaxonSlot b = phylogeny.addRoot(0, genome);  // id 1
  const TaxonSlot c = phylogeny.addChild(a, 1);      // id 2
  // Takes the parent's genome, then the child's, and keeps only the words that differ. The
  // mutation is undone in d, which thus has a's genome again although c between them has not.
  phylogeny.describe(c, genome, mutant);
  const TaxonSlot d = phylogeny.addChild(c, 2);  // id 3
  phylogeny.describe(d, mutant, genome);
  const auto ids = [&phylogeny] {
    std::vector<std::int64_t> kept;
    for (const TaxonSlot slot : phylogeny.keptById()) kept.push_back(phylogeny.taxon(slot).id);
    return kept;
  };
  // Both a and c die, but d still lives and hangs below them, so neither may go yet.
  phylogeny.destroy(a, 1);
  phylogeny.destroy(c, 2);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{0, 1, 2, 3}));  // both ancestors of the living d
  EXPECT_EQ(phylogeny.lineOf(d), (std::vector<TaxonSlot>{a, c, d}));
  EXPECT_EQ(phylogeny.taxon(c).changes, (std::vector<lab::WordChange>{{1, 2, 9}}));
  // Genomes along a line are rebuilt from the root by applying each taxon's changes: word 1 goes
  // from 2 to 9 in c and back to 2 in d.
  EXPECT_EQ(phylogeny.genomesOf(phylogeny.lineOf(d)).back(), genome.words());
  const std::uint64_t plain = lab::genomeHash(genome.words());
  EXPECT_EQ(phylogeny.genomeHashes(phylogeny.keptById()),
            (std::vector<std::uint64_t>{plain, plain, lab::genomeHash(mutant.words()), plain}));
  // Nothing below d is alive, so d goes, which leaves c dead and childless, and then a in turn.
  // Only b, which never died, stays.
  phylogeny.destroy(d, 3);
  EXPECT_EQ(ids(), std::vector<std::int64_t>{1});
  // The dropped slots are taken again; ids go on in order of birth.
  const TaxonSlot e = phylogeny.addChild(b, 4);
  phylogeny.describe(e, genome, genome);
  // Ids 0 to 3 were given before, three of them to taxa now dropped. The new taxon gets 4 even if
  // it sits in a slot used before, so a slot must never be taken for an id.
  EXPECT_EQ(phylogeny.taxon(e).id, 4);
  EXPECT_TRUE(phylogeny.taxon(e).changes.empty());
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 4}));

  // Built with true, a phylogeny drops nothing: the child dies childless and its root after it,
  // and both are still kept.
  Phylogeny all(true);
  const TaxonSlot root = all.addRoot(0, genome);
  all.destroy(all.addChild(root, 1), 1);
  all.destroy(root, 1);
  EXPECT_EQ(all.kept(), 2U);
}

// A history saved after a generation and loaded into a recorder of the resumed run ends the run
// with the same phylogeny and line of descent as a history that watched the whole run.
// What a recorder writes, kept in memory.
struct Recorded {
  // Declared before `output`, which is built on its stream: members are made in this order and
  // destroyed in the reverse one, so the stream outlives its user.
  MemoryStream memory;
  Output output{memory.stream()};
  std::string text() const { return memory.text(); }
};

TEST(HistoryStateTest, AHistoryLoadedFromItsSavedStateEndsInTheSameFiles) {
  const Input input{20, 10, 100, 60, "anybit", 8};
  constexpr std::int64_t kLast = 30;
  constexpr std::int64_t kSaved = 12;
  for (const bool keep_all : {false, true}) {
    SCOPED_TRACE(keep_all);
    Recorded whole_phylogeny, whole_lineage;
    {
      RunState run = startRun(5, input);
      HistoryRecorder history(
          run, {&whole_phylogeny.output, &whole_lineage.output, nullptr, {}, keep_all}, kLast);
      run.addObserver(&history);
      for (std::int64_t g = 0; g <= kLast; ++g) generation(run, g);
    }
    Recorded phylogeny, lineage, unused;
    RunState run = startRun(5, input);
    std::string state;
    {
      HistoryRecorder before(run, {&unused.output, &unused.output, nullptr, {}, keep_all}, kLast);
      run.addObserver(&before);
      for (std::int64_t g = 0; g <= kSaved; ++g) generation(run, g);
      state = before.saveState(run);
      run.clearObservers();
    }
    // The resumed run's population comes in the order saved, in turtles made anew.
    for (TurtleRef& turtle : run.turtles()) turtle = std::make_shared<Turtle>(*turtle);
    HistoryRecorder after(run, {&phylogeny.output, &lineage.output, nullptr, {}, keep_all}, kLast,
                          false);
    after.loadState(run, state);
    run.addObserver(&after);
    for (std::int64_t g = kSaved + 1; g <= kLast; ++g) generation(run, g);
    EXPECT_EQ(unused.text(), "");
    EXPECT_GT(linesOf(whole_lineage.text()).size(), 2U);
    EXPECT_EQ(phylogeny.text(), whole_phylogeny.text());
    EXPECT_EQ(lineage.text(), whole_lineage.text());
    EXPECT_THROW(after.loadState(run, state.substr(0, state.size() / 2)), Failure);
  }
}

// A history is saved as a stream of numbers, a few bytes a word; one that an earlier version saved
// as a CBOR document (the module's checkpoint of a run stepped three generations, in the fuzz
// corpus) still loads, and goes on as the same run saved anew.
TEST(HistoryStateTest, AHistorySavedByAnEarlierVersionStillLoadsAndGoesOnAlike) {
  const std::string earlier =
      fileText(fs::path(TURTLES_SOURCE_DIR) / "fuzz/corpus/checkpoint/stepped_run");
  ASSERT_EQ(lab::decodeCheckpoint(earlier, "earlier").observers.at("history").substr(0, 1),
            std::string(1, '\xa4'));
  lab::SteppedRun run(earlier, "the earlier checkpoint");
  EXPECT_EQ(run.generation(), 3);
  const std::string now = run.checkpoint();
  EXPECT_TRUE(lab::decodeCheckpoint(now, "now")
                  .observers.at("history")
                  .starts_with(std::string("\0phylogeny 2\n", 13)));
  lab::SteppedRun again(now, "the checkpoint saved anew");
  run.step(5);
  again.step(5);
  const auto idsOf = [](lab::SteppedRun& stepped) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ids;
    for (const TurtleRef& turtle : stepped.scoredPopulation()) {
      const HistoryRecorder::Ids born = stepped.idsOf(*turtle);
      ids.emplace_back(born.id, born.parent);
    }
    return ids;
  };
  EXPECT_EQ(idsOf(run), idsOf(again));
  EXPECT_EQ(run.statistics()->stats.mean_score, again.statistics()->stats.mean_score);
}

}  // namespace
}  // namespace turtles::testing
