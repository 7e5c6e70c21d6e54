// turtles-lab run against the real turtles: the same seed and configuration give the same
// statistics and the same reports; bad arguments and failures leave no output behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "display.hpp"
#include "e2e/tmux.hpp"
#include "lab_process.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

// The shipped example and the golden configurations: a population of 200, of 100 with a still
// walk, of 9 (whose percentiles all fall on the best) and of 30 with a 12-bit genome.
std::vector<GoldenCase> cases() {
  // The order matters: tests pick cases()[3] for walk_size8_pop30, so a new case belongs at the
  // end of the list.
  return {{"example", fileText(fs::path(TURTLES_SOURCE_DIR) / "input.json"), "42"},
          goldenCase("still_size10_pop100"),
          goldenCase("tiny_size5_pop9"),
          goldenCase("walk_size8_pop30")};
}

// The CSV's rows by field, the header first.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  // Fields are cut at each comma with no notion of quoting, which is enough for purely numeric
  // columns. Row 0 is the header, so the first recorded generation is row 1.
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : splitOn(text, '\n')) rows.push_back(splitOn(line, ','));
  return rows;
}

// Tests address these 21 columns by position: 2, 3 and 6 are the floating-point ones, 16 to 20 run
// from notable to cpu_seconds. A column inserted before the end shifts those numbers, and
// cpu_seconds has to stay last because comparisons drop it with end() - 1.
const std::vector<std::string> kHeader = splitOn(
    "generation,population,mean_score,sd_score,top_score,top_steps,mean_steps,p10,p20,p30,p40,"
    "p50,p60,p70,p80,p90,notable,distinct_scores,distinct_genomes,runs,cpu_seconds",
    ',');

// A report's statistics as turtles printed them, in the CSV's column order up to `notable`; the
// floating-point ones as their text in the report.
std::vector<std::vector<std::string>> reportedStatistics(const std::string& out) {
  // Nine groups are captured: generation, population, mean score, mean steps, standard deviation,
  // top score, top steps, the percentile list and the list of notable turtles. The pattern ends
  // with the line feed after the notable turtles, so a report cut off earlier is not matched at
  // all.
  const std::regex report(
      "Generation number: (\\d+)\n[^\n]*\nSeed: [^\n]*\nPopulation: (\\d+) turtles\n"
      "Mean score: ([^ ]+) \\(in ([^ ]+) steps\\)\nStandard deviation: ([^\n]+)\n"
      "Top score: (-?\\d+) \\(in (\\d+) steps\\)\nScore of every 10%th percentil: ([^\n]+)\n"
      "Notable turtles: ([^\n]+)\n");
  std::vector<std::vector<std::string>> reports;
  // The iterator refers to both the text and the regex without copying them, so the regex is a
  // named local. The fields are copied into strings, and the caller may pass the output of a
  // temporary.
  for (std::sregex_iterator it(out.begin(), out.end(), report), end; it != end; ++it) {
    const std::smatch& m = *it;
    // Group 4, the mean steps, moves behind the top steps because the CSV has mean_steps in column
    // 6, while the report prints it beside the mean score.
    std::vector<std::string> row{m[1], m[2], m[3], m[5], m[6], m[7], m[4]};
    // The trip through stoll drops the blank that may follow a comma, so " 95" becomes "95" as in
    // the CSV. Seven fields, nine percentiles and the notable count make the 17 that asReported
    // returns.
    for (const std::string& p : splitOn(m[8], ',')) row.push_back(std::to_string(std::stoll(p)));
    // The report lists the notable turtles, the CSV only counts them, so the length of the list is
    // what can be compared.
    row.push_back(std::to_string(splitOn(m[9], ',').size()));
    reports.push_back(row);
  }
  return reports;
}

// The same columns of a CSV row, the floating-point ones printed as the report prints them.
std::vector<std::string> asReported(const std::vector<std::string>& row) {
  // Needs a row of at least 17 fields; the caller asserts the row's size first. Columns 17 to 20
  // have no counterpart among the values taken from the report.
  std::vector<std::string> fields(row.begin(), row.begin() + 17);
  // mean_score, sd_score and mean_steps are read back as doubles and printed again, because the
  // CSV may write the same number with other digits than the report does.
  for (const std::size_t column : {2, 3, 6}) {
    fields[column] = numberText(std::strtod(row[column].c_str(), nullptr));
  }
  return fields;
}

// Each newline answers one prompt, and a report is printed before each prompt, so n newlines show
// n + 1 reports, 500 generations apart.
ProcessResult runTurtlesWithNewlines(const GoldenCase& c, int newlines) {
  ProcessOptions options;
  options.args = {c.seed};
  options.input_json = c.input_json;
  options.stdin_text = std::string(static_cast<std::size_t>(newlines), '\n');
  return runTurtles(options);
}

// Three lab runs of the same seed are compared: one records each generation, one each 250th into a
// file, one the same to standard output. The sparse rows must equal the other two, and at
// multiples of 500 also what turtles printed.
TEST(RunTest, StatisticsOfEvery500thGenerationAreTheReportsOfTurtles) {
  for (const GoldenCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // Two newlines: turtles prints the reports of generations 0, 500 and 1000.
    const std::vector<std::vector<std::string>> reported =
        reportedStatistics(runTurtlesWithNewlines(c, 2).out);
    // An assertion and not an expectation, since reported[g / 500] below is indexed up to 2.
    ASSERT_EQ(reported.size(), 3U);

    // The runs share this directory: only the first is handed the configuration, and the later two
    // read the input.json it left there.
    TempDir dir;
    const ProcessResult every = runLabIn(
        dir.path(), {"run", "--generations", "1001", "--seed", c.seed, "--stats", "all.csv"},
        c.input_json);
    ASSERT_EQ(every.exit_status, 0) << every.err;
    EXPECT_EQ(every.err, "");  // no terminal, no progress bar
    const ProcessResult sparse =
        runLabIn(dir.path(), {"run", "--generations", "1001", "--seed", c.seed, "--stats",
                              "sparse.csv", "--every", "250"});
    ASSERT_EQ(sparse.exit_status, 0) << sparse.err;
    const ProcessResult piped = runLabIn(dir.path(), {"run", "--generations", "1001", "--seed",
                                                      c.seed, "--stats", "-", "--every", "250"});
    ASSERT_EQ(piped.exit_status, 0) << piped.err;

    const auto all = csvRows(fileText(dir.path() / "all.csv"));
    const auto rows = csvRows(fileText(dir.path() / "sparse.csv"));
    // 1001 generations, 0 to 1000, and the header.
    ASSERT_EQ(all.size(), 1002U);
    ASSERT_EQ(rows.size(), 6U);  // the header and generations 0, 250, 500, 750, 1000
    const auto piped_rows = csvRows(piped.out);
    ASSERT_EQ(piped_rows.size(), rows.size());
    EXPECT_EQ(all[0], kHeader);
    EXPECT_EQ(rows[0], kHeader);
    for (std::size_t k = 1; k < rows.size(); ++k) {
      // Row 1 is generation 0 and row 3 is generation 500; in all.csv the same generation stands
      // at g + 1, one further for the header.
      const std::size_t g = 250 * (k - 1);
      ASSERT_EQ(rows[k].size(), kHeader.size());
      EXPECT_EQ(rows[k][0], std::to_string(g));
      // The last column is left out because the runs are separate processes, each with its own CPU
      // time.
      EXPECT_EQ(std::vector<std::string>(rows[k].begin(), rows[k].end() - 1),
                std::vector<std::string>(piped_rows[k].begin(), piped_rows[k].end() - 1));
      // Every column but the CPU time is a function of the seed and the configuration.
      EXPECT_EQ(std::vector<std::string>(rows[k].begin(), rows[k].end() - 1),
                std::vector<std::string>(all[g + 1].begin(), all[g + 1].end() - 1));
      // Only generations 0, 500 and 1000 have a report, at indices 0, 1 and 2; rows 250 and 750
      // are checked against the other lab runs alone.
      if (g % 500 == 0) {
        EXPECT_EQ(asReported(rows[k]), reported[g / 500]) << "generation " << g;
      }
    }
    // Generation 0 runs every turtle, each genome new; later ones only the children that differ
    // from their parent; distinct genomes can be no more than the population.
    EXPECT_EQ(all[1][19], all[1][1]);
    // Here g counts rows, not generations: it starts at 1 to pass over the header.
    for (std::size_t g = 1; g < all.size(); ++g) {
      const long population = std::stol(all[g][1]);
      EXPECT_LE(std::stol(all[g][18]), population);
      // Turtles with equal genomes score the same, so there cannot be more distinct scores than
      // distinct genomes.
      EXPECT_LE(std::stol(all[g][17]), std::stol(all[g][18]));
      // At most ten turtles are notable, and no more than there are distinct scores: with 4
      // distinct scores the bound is 4. The literal is 10L because std::min needs both arguments
      // of one type.
      EXPECT_LE(std::stol(all[g][16]), std::min(10L, std::stol(all[g][17])));
      // CPU seconds are checked by form only: 0.25 and 5e-05 pass, while a minus sign, nan or an
      // empty field fails.
      EXPECT_TRUE(std::regex_match(all[g][20], std::regex(R"([0-9]+(\.[0-9]+)?(e-[0-9]+)?)")))
          << all[g][20];
    }
  }
}

// The file must begin with the exact bytes turtles prints, escape sequences included; with --plain
// it must hold the same text without them.
TEST(RunTest, SavedReportsAreTheBytesTurtlesPrints) {
  const GoldenCase c = cases()[3];
  // Three newlines: turtles completes the reports of 0, 500 and 1000 and prints that of 1500 up
  // to its prompt.
  const ProcessResult turtles = runTurtlesWithNewlines(c, 3);
  TempDir dir;
  // 1501 generations make 1500 the last one, so the file gets the four reports of 0, 500, 1000 and
  // 1500.
  const ProcessResult lab = runLabIn(
      dir.path(), {"run", "--generations", "1501", "--seed", c.seed, "--reports", "reports.txt"},
      c.input_json);
  ASSERT_EQ(lab.exit_status, 0) << lab.err;
  EXPECT_EQ(lab.out, "");
  // Both sides are masked, as two processes never promise the same CPU time and everything else is
  // compared byte for byte.
  const std::string saved = maskCpuTime(fileText(dir.path() / "reports.txt"));
  const std::string printed = maskCpuTime(turtles.out);
  // Asserted first because substr throws when its start lies beyond the end of the string.
  ASSERT_GT(saved.size(), printed.size());
  EXPECT_EQ(saved.substr(0, printed.size()), printed);
  // What the file holds beyond the prompt is the end of the last report: default background,
  // screen erased, cursor to row 2, column 2, then a line feed.
  EXPECT_EQ(saved.substr(printed.size()), "\x1b[49m\x1b[2J\x1b[2;2f\n");

  const ProcessResult plain = runLabIn(dir.path(), {"run", "--generations", "1501", "--seed",
                                                    c.seed, "--reports", "plain.txt", "--plain"});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  const std::string text = maskCpuTime(fileText(dir.path() / "plain.txt"));
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // The same text lines, and under them three maps of size 8, a character per cell.
  const std::regex text_lines("Generation number:[^\n]*\n(?:[^\n]*\n){8}");
  // A match of text_lines is nine lines, the generation's and the eight after it, which by the
  // layout in reportedStatistics reach to the notable turtles.
  std::vector<std::string> plain_reports, printed_reports;
  for (std::sregex_iterator it(text.begin(), text.end(), text_lines), end; it != end; ++it) {
    plain_reports.push_back(it->str());
  }
  // Colour, erase and cursor sequences are removed from what turtles printed, leaving text that
  // can be compared with the plain file.
  const std::string printed_text =
      std::regex_replace(printed, std::regex("\x1b\\[[0-9;]*[mJf]"), "");
  for (std::sregex_iterator it(printed_text.begin(), printed_text.end(), text_lines), end;
       it != end; ++it) {
    printed_reports.push_back(it->str());
  }
  // Comparing the whole vectors also catches a missing or an extra report.
  EXPECT_EQ(plain_reports, printed_reports);
  const std::regex map_row("\n([.T@1-6]{8})  ([.T@1-6]{8})  ([.T@1-6]{8})\n");
  // Four reports of eight map rows are 32 rows. A match takes the line feeds on both sides, so the
  // row below lacks its leading one and is passed over, leaving 16.
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), map_row),
                          std::sregex_iterator()),
            4 * 8 / 2);  // rows overlap at their line feeds, so every other row matches
  // The legend must fill a line of its own with an empty line after it, once in each of the four
  // reports.
  const std::regex marks("\nT a treasure, @ a visited treasure\n\n");
  EXPECT_EQ(
      std::distance(std::sregex_iterator(text.begin(), text.end(), marks), std::sregex_iterator()),
      4);
}

// Three runs of one seed write the best turtle's records with the walk, without it, and for the
// last generation only; the records must agree with each other and with the statistics.
TEST(RunTest, BestTurtlesAreTheTopOfTheStatistics) {
  const GoldenCase c = cases()[3];  // bits 12: three hexadecimal digits a word
  TempDir dir;
  // The last generation, 39, is a multiple of 3, so it falls on the cadence and adds no extra
  // record.
  const ProcessResult every =
      runLabIn(dir.path(),
               {"run", "--generations", "40", "--seed", c.seed, "--stats", "stats.csv", "--every",
                "3", "--best", "best.jsonl", "--best-walk"},
               c.input_json);
  ASSERT_EQ(every.exit_status, 0) << every.err;
  // Without --best-walk, the records are those with the walk, but for the walk; on a cadence of
  // their own, or of the last generation alone.
  const ProcessResult compact =
      runLabIn(dir.path(), {"run", "--generations", "40", "--seed", c.seed, "--every", "3",
                            "--best", "compact.jsonl", "--best-every", "6"});
  ASSERT_EQ(compact.exit_status, 0) << compact.err;
  const ProcessResult at_end =
      runLabIn(dir.path(), {"run", "--generations", "40", "--seed", c.seed, "--best", "end.jsonl",
                            "--best-at", "end", "--best-walk"});
  ASSERT_EQ(at_end.exit_status, 0) << at_end.err;

  const auto rows = csvRows(fileText(dir.path() / "stats.csv"));
  const std::vector<std::string> lines = splitOn(fileText(dir.path() / "best.jsonl"), '\n');
  ASSERT_EQ(lines.size(), 14U);  // generations 0, 3, … 39
  // Both files follow --every here, so record k and row k + 1, after the header, describe the same
  // generation.
  ASSERT_EQ(rows.size(), lines.size() + 1);
  // The configuration is only looked up by key, so it does not matter that the plain json type
  // sorts its keys while parsing.
  const nlohmann::ordered_json config = nlohmann::json::parse(c.input_json);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // ordered_json keeps the keys as the file has them; the plain type would sort them, and the
    // check of their order would say nothing about the record.
    const auto best = nlohmann::ordered_json::parse(lines[k]);
    std::vector<std::string> keys;
    for (const auto& item : best.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"seed", "generation", "size", "treasure_count",
                                              "lifetime", "population", "instruction_set", "bits",
                                              "score", "steps", "genome", "path"}));
    // The record carries the run's configuration, value for value.
    for (const auto& [key, value] : config.items()) EXPECT_EQ(best[key], value) << key;
    EXPECT_EQ(best["seed"], std::stoll(c.seed));
    EXPECT_EQ(best["generation"], 3 * k);
    // Columns 4 and 5 are top_score and top_steps: the recorded turtle has to be the one the
    // statistics call the top.
    EXPECT_EQ(std::to_string(best["score"].get<long>()), rows[k + 1][4]);
    EXPECT_EQ(std::to_string(best["steps"].get<long>()), rows[k + 1][5]);
    EXPECT_EQ(best["bits"], 12);
    ASSERT_EQ(best["genome"].size(), 512U);  // 2^(12 − 3) words
    for (const auto& word : best["genome"]) {
      EXPECT_TRUE(std::regex_match(word.get<std::string>(), std::regex("[0-9a-f]{3}"))) << word;
    }
    // The walk starts on the centre cell and never leaves the map.
    const long size = config["size"].get<long>();
    // Asserted before the first cell is read, because indexing an empty array of a const json is
    // undefined behaviour.
    ASSERT_FALSE(best["path"].empty());
    // Integer division: on a map of size 8 the centre is the cell 4, 4.
    EXPECT_EQ(best["path"][0], nlohmann::ordered_json::array({size / 2, size / 2}));
    for (const auto& cell : best["path"]) {
      EXPECT_TRUE(cell[0] >= 0 && cell[0] < size && cell[1] >= 0 && cell[1] < size) << cell;
    }
  }
  const std::vector<std::string> end_lines = splitOn(fileText(dir.path() / "end.jsonl"), '\n');
  ASSERT_EQ(end_lines.size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(end_lines[0])["generation"], 39);
  // Equal as text, not merely as JSON: choosing when records are written must not change a byte of
  // them.
  EXPECT_EQ(end_lines[0], lines.back());
  const std::vector<std::string> compact_lines =
      splitOn(fileText(dir.path() / "compact.jsonl"), '\n');
  ASSERT_EQ(compact_lines.size(), 8U);  // generations 0, 6, … 36 and 39
  for (std::size_t k = 0; k < compact_lines.size(); ++k) {
    auto walked = nlohmann::ordered_json::parse(lines[k == 7 ? 13 : 2 * k]);
    walked.erase("path");
    EXPECT_EQ(nlohmann::ordered_json::parse(compact_lines[k]), walked) << k;
  }
}

// No output of the run exists, under its own name or its temporary one.
void expectNoOutputs(const fs::path& dir) {
  // These names must be the ones the tests pass as outputs; another name would go unchecked.
  for (const char* name : {"stats.csv", "best.jsonl", "reports.txt"}) {
    EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".tmp"))) << name;
  }
}

TEST(RunTest, EveryKthGenerationIsRecordedAndTheLastOneToo) {
  const GoldenCase c = goldenCase("walk_size8_pop30");
  struct Case {
    std::int64_t generations;
    std::int64_t every;
    std::vector<std::int64_t> recorded;  // empty: every K-th from 0, then the last
  };
  // The cases cover a last generation off the cadence (25 by 10 adds 24), one on it that must not
  // be repeated (21 by 10 ends with 20), and a run shorter than the cadence (2 by 5 gives 0 and
  // 1).
  const Case kCases[] = {
      {2000, 10, {}}, {25, 10, {0, 10, 20, 24}}, {21, 10, {0, 10, 20}}, {1, 5, {0}},
      {2, 5, {0, 1}}, {5, 1, {0, 1, 2, 3, 4}},
  };
  for (const Case& k : kCases) {
    std::vector<std::int64_t> expected = k.recorded;
    if (expected.empty()) {
      for (std::int64_t g = 0; g < k.generations; g += k.every) expected.push_back(g);
      // For 2000 by 10 the loop ends at 1990 and 1999 is added, 201 in all. The list cannot be
      // empty here, as generation 0 is always pushed.
      if (expected.back() != k.generations - 1) expected.push_back(k.generations - 1);
    }
    TempDir dir;
    const ProcessResult result = runLabIn(
        dir.path(),
        {"run", "--generations", std::to_string(k.generations), "--every", std::to_string(k.every),
         "--seed", c.seed, "--stats", "stats.csv", "--best", "best.jsonl"},
        c.input_json);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::int64_t> rows;
    const auto csv = csvRows(fileText(dir.path() / "stats.csv"));
    for (std::size_t r = 1; r < csv.size(); ++r) rows.push_back(std::stoll(csv[r][0]));
    std::vector<std::int64_t> best;
    for (const std::string& line : splitOn(fileText(dir.path() / "best.jsonl"), '\n')) {
      best.push_back(nlohmann::json::parse(line)["generation"].get<std::int64_t>());
    }
    // Statistics and best turtles are checked apart, since one --every sets the cadence of both.
    EXPECT_EQ(rows, expected) << k.generations << " every " << k.every;
    EXPECT_EQ(best, expected) << k.generations << " every " << k.every;
  }
}

TEST(RunTest, UsageErrorsNameTheProblemAndWriteNothing) {
  // Appended to the bad command lines so that a run that started in spite of the error would show
  // itself by its files.
  const std::vector<std::string> outputs{"--stats",    "stats.csv", "--best",
                                         "best.jsonl", "--reports", "reports.txt"};
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> table{
      {{"run"}, "--generations is required"},
      {{"run", "--generations", "0"}, "--generations: Value 0 not in range"},
      {{"run", "--generations", "ten"}, "--generations"},
      {{"run", "--generations", "5", "--every", "0"}, "--every: Value 0 not in range"},
      // Integers are read whole, never clamped nor cut at an exponent.
      {{"run", "--generations", "1e3"}, "--generations: 1e3 is not an integer"},
      {{"run", "--generations", "99999999999999999999"},
       "--generations: Value 99999999999999999999 not in range 1 to 9223372036854775807"},
      {{"run", "--generations", "5", "--every", "18446744073709551617"},
       "--every: Value 18446744073709551617 not in range"},
      {{"run", "--generations", "5", "--every", "2.0"}, "--every: 2.0 is not an integer"},
      {{"run", "--generations", "5", "--seed", "12x"}, "--seed: invalid integer: 12x"},
      {{"run", "--generations", "5", "--seed", "99999999999999999999"}, "--seed"},
      {{"run", "--generations", "5", "--best-at", "middle"}, "--best-at: middle not in"},
      {{"run", "--generations", "5", "--threads", "0"}, "--threads: Value 0 not in range"},
      {{"run", "--generations", "5", "--threads", "many"}, "--threads"},
      {{"run", "--generations", "5", "--colour"}, "--colour"},
      {{"run", "--generations", "5", "extra"}, "extra"},
      {{"--generations", "5"}, "A subcommand is required"},
  };
  for (const Case& c : table) {
    std::vector<std::string> args = c.args;
    // The bare "run" and the line without a subcommand are passed as they stand.
    if (args.size() > 1 && args[0] == "run")
      args.insert(args.end(), outputs.begin(), outputs.end());
    TempDir dir;
    // The configuration is a valid one, which leaves the command line as the only thing to
    // complain about.
    const ProcessResult result =
        runLabIn(dir.path(), args, fileText(fs::path(TURTLES_SOURCE_DIR) / "input.json"));
    EXPECT_NE(result.exit_status, 0) << c.message;
    EXPECT_NE(result.exit_status, 1) << c.message;  // 1 is a failure of the run itself
    // A substring is enough, so an entry of the table may give just the option's name where the
    // rest of the wording is not pinned down.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Run with --help for more information."), std::string::npos);
    expectNoOutputs(dir.path());
  }
  // Options that need another, and outputs that collide, are usage errors too.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"run", "--generations", "5", "--best-at", "end"}, "--best-at requires --best"},
           {{"run", "--generations", "5", "--plain"}, "--plain requires --reports"},
           {{"run", "--generations", "5", "--stats", "stats.csv", "--best", "./stats.csv"},
            "name the same file"},
           {{"run", "--generations", "5", "--stats", "-", "--best", "-"}, "name the same file"}}) {
    TempDir dir;
    // No configuration is supplied. A missing one would end with status 1, so a status above 1
    // also shows that the options are judged first.
    const ProcessResult result = runLabIn(dir.path(), args);
    EXPECT_GT(result.exit_status, 1) << message;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    expectNoOutputs(dir.path());
  }
}

// turtles and the lab get the same seed and configuration; both must exit with 1 and end on the
// same line of error output, and the lab must leave the directory's outputs as they were.
TEST(RunTest, FailuresEndWithTheReportOfTurtlesAndLeaveOldOutputsAlone) {
  struct Case {
    const char* what;
    std::string input_json;  // empty: no input.json
    std::vector<std::string> extra;
    std::string context;  // the line before the report, when the configuration failed
  };
  const std::string no_turtle =
      R"({"size": 10, "treasure_count": 3, "lifetime": 20, "population": 0, )"
      R"("instruction_set": "anybit", "bits": 8})";
  const std::vector<Case> table{
      {"bits out of range",
       R"({"size": 10, "treasure_count": 3, "lifetime": 20, "population": 10, )"
       R"("instruction_set": "anybit", "bits": 40})",
       {},
       ""},
      {"syntax error", R"({"size": 10,, })", {}, "In the configuration input.json:"},
      {"no configuration", "", {}, "In the configuration input.json:"},
      {"no population", no_turtle, {}, ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    ProcessOptions options;
    options.args = {"3"};
    if (!c.input_json.empty()) options.input_json = c.input_json;
    // Plenty of newlines, so that turtles does not run out of answers to its prompts before it
    // fails.
    options.stdin_text = std::string(1000, '\n');
    const ProcessResult turtles = runTurtles(options);
    ASSERT_EQ(turtles.exit_status, 1);

    TempDir dir;
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the lab starts. It stands for a finished run whose file a failed one must not replace.
    std::ofstream(dir.path() / "stats.csv") << "an earlier run\n";
    std::vector<std::string> args{"run",        "--generations", "1000",       "--seed",
                                  "3",          "--stats",       "stats.csv",  "--best",
                                  "best.jsonl", "--reports",     "reports.txt"};
    const ProcessResult lab = runLabIn(dir.path(), args, c.input_json);
    EXPECT_EQ(lab.exit_status, 1);
    const std::vector<std::string> lines = splitOn(lab.err, '\n');
    // A failure takes two lines, and three when a line naming the configuration comes first, as
    // for the syntax error and the missing file.
    ASSERT_EQ(lines.size(), c.context.empty() ? 2U : 3U) << lab.err;
    if (!c.context.empty()) {
      EXPECT_EQ(lines.front(), c.context);
    }
    EXPECT_EQ(lastLine(lab.err), lastLine(turtles.err));
    EXPECT_EQ(fileText(dir.path() / "stats.csv"), "an earlier run\n");
    // stats.csv itself is missing from this list because the earlier one is still there; its
    // temporary file must be gone like the others.
    for (const char* name :
         {"best.jsonl", "reports.txt", "stats.csv.tmp", "best.jsonl.tmp", "reports.txt.tmp"}) {
      EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    }
  }
  // A write that fails is a failure of the run as well, and names its file.
  TempDir dir;
  // On Linux each write to /dev/full fails with ENOSPC, error 28, which gives a full disk without
  // filling one.
  const ProcessResult full =
      runLabIn(dir.path(), {"run", "--generations", "3", "--stats", "/dev/full"},
               fileText(fs::path(TURTLES_SOURCE_DIR) / "input.json"));
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(lastLine(full.err),
            "Error: unhandled exception: cannot write: /dev/full (errno: 28 `No space left on "
            "device`) [IOError]");
}

// The other tests capture the lab's output and see no bar; tmux gives it a real terminal whose
// screen can be read back.
TEST(RunTest, AProgressBarOnlyOnATerminal) {
  if (!Tmux::available()) GTEST_SKIP() << "tmux is missing";
  TempDir dir;
  std::ofstream(dir.path() / "input.json") << fileText(fs::path(TURTLES_SOURCE_DIR) / "input.json");
  // The echoed status tells the test when the lab has ended, and the sleep keeps the pane open so
  // that its screen can still be read.
  std::ofstream(dir.path() / "run.sh")
      << "cd '" << dir.path().string() << "' && '" << labBinary()
      << "' run --generations 2000 --seed 1 --stats stats.csv; echo \"exit $?\"; sleep 60\n";
  Tmux tmux(dir.path());
  // 120 columns leave room for the whole progress line; wrapped over two rows it would not match
  // the pattern below.
  ASSERT_EQ(tmux.run("new-session -d -x 120 -y 10 'sh " + (dir.path() / "run.sh").string() +
                     "' 2>/dev/null"),
            0);
  std::string pane;
  // The last screen stays in pane, so when the wait runs out, for instance after another exit
  // status, the message shows what was there.
  ASSERT_TRUE(eventually([&] {
    pane = screenText(tmux.screen());
    return pane.find("exit 0") != std::string::npos;
  })) << pane;
  // A finished bar has all 30 marks and no time left, and "exit 0" directly on the next line shows
  // that the lab ended the bar's line itself.
  EXPECT_TRUE(std::regex_search(
      pane, std::regex("\\[#{30}\\] 2000/2000 generations, [0-9.]+ gen/s, 00:00 left\nexit 0")))
      << pane;
  // Without --every each of the 2000 generations has a row, and the header makes 2001.
  EXPECT_EQ(csvRows(fileText(dir.path() / "stats.csv")).size(), 2001U);
}

}  // namespace
}  // namespace turtles::testing
