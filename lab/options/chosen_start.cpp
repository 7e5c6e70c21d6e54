/*
 * Starts a run whose turtles carry genomes read from a file. startRunFrom has prepareRun make the
 * run, then picks between one ancestor genome repeated for the whole population and the genomes of
 * a snapshot, and hands each to addTurtle. An ancestor file's kind is told from its content, and
 * reading and checking end before the first turtle is added. The order of the addTurtle calls is
 * the order of the turtles in the run.
 */
#include "options/chosen_start.hpp"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/listing.hpp"
#include "driver.hpp"
#include "genome.hpp"
#include "options/run_options.hpp"
#include "outputs/best_reader.hpp"
#include "outputs/checked_json.hpp"
#include "runtime/failure.hpp"
#include "turtle_type.hpp"

namespace turtles::lab {

namespace {

using Words = std::vector<std::uint32_t>;

// The first non-empty line of a file, empty for a file without one.
std::string firstLine(const std::string& path) {
  std::string first;
  visitLines(path, [&first](std::string_view text) {
    first.assign(text);
    return false;
  });
  return first;
}

// The words of a disasm listing: after its header line (and the title lines before it), one line
// per word whose second column is the word in hexadecimal.
Words listingGenome(const std::string& path, std::int64_t bits) {
  std::vector<std::string> words;
  std::int64_t number = 0;
  bool header = false;
  visitLines(path, [&](std::string_view text) {
    ++number;
    std::istringstream fields{std::string(text)};
    std::string index;
    std::string word;
    std::string instruction;
    fields >> index >> word >> instruction;
    // Everything up to the header line is skipped, so title lines may hold any text. After it, `0
    // 1f add` gives the word 1f, while `0 1f` leaves the instruction empty and raises.
    if (!header) {
      header = index == "index" && word == "word" && instruction == "instruction";
      return true;
    }
    if (instruction.empty()) {
      raise(FailureKind::ValueError,
            path + " line " + std::to_string(number) + " is not a line of a disasm listing");
    }
    words.push_back(word);
    return true;
  });
  if (!header) {
    raise(FailureKind::ValueError,
          path + " is neither a --best nor a --lineage file nor a disasm listing");
  }
  return parseGenome(words, bits, "the genome of " + path);
}

// The ancestor's genome, of the configuration's width.
Words ancestorGenome(const std::string& path, std::int64_t bits) {
  const std::string first = firstLine(path);
  if (first.empty()) raise(FailureKind::ValueError, path + " holds no genome");
  // A leading brace marks a file of JSON records; anything else is tried as a listing.
  if (!first.starts_with('{')) return listingGenome(path, bits);
  // A --best file's every line is a record with a genome; a --lineage file's first line is its
  // run's world.
  const nlohmann::json head = parseBoundedJson(first, path + " line 1");
  const BestRecord record = head.is_object() && head.contains("genome")
                                ? readBestRecord(path, 0)
                                : readLineageRecord(path, 0);
  // The words are taken as they stand, neither widened nor narrowed, so the widths must agree.
  if (record.bits != bits) {
    raise(FailureKind::ValueError, path + " holds a genome of " + std::to_string(record.bits) +
                                       "-bit words, where the configuration's are " +
                                       std::to_string(bits) + "-bit");
  }
  return record.genome;
}

// The genomes of the last generation that a --population file holds, in its order, and that
// generation.
std::pair<std::vector<Words>, std::int64_t> snapshotGenomes(const std::string& path,
                                                            std::int64_t bits) {
  // Genomes stay hexadecimal text until the last generation is known, so that parseGenome runs
  // only for the turtles that are kept.
  std::vector<std::vector<std::string>> genomes;
  std::int64_t generation = -1;
  std::int64_t number = 0;
  visitLines(path, [&](std::string_view text) {
    ++number;
    const std::string where = path + " line " + std::to_string(number);
    const nlohmann::json parsed = parseBoundedJson(text, where);
    const CheckedJson record(parsed, where);
    // The first line is the run's world.
    if (number == 1) {
      if (!record.has("treasures")) record.fail("is not the world line of a --population file");
      return true;
    }
    const std::int64_t g = record["generation"].integer(0);
    if (g < generation) record["generation"].fail("goes back to an earlier generation");
    // A new generation drops the one before it: records of generations 0, 0, 500, 500 leave the
    // two of 500. As generations may not go back, what remains belongs to the last one.
    if (g != generation) genomes.clear();
    generation = g;
    const CheckedJson words = record["genome"];
    std::vector<std::string> hex;
    for (std::size_t k = 0; k < words.size(); ++k) hex.push_back(words[k].text());
    genomes.push_back(std::move(hex));
    return true;
  });
  if (genomes.empty()) raise(FailureKind::ValueError, path + " holds no population snapshot");
  std::vector<Words> parsed;
  for (std::size_t k = 0; k < genomes.size(); ++k) {
    parsed.push_back(
        parseGenome(genomes[k], bits, "the genome of turtle " + std::to_string(k) + " of " + path));
  }
  return {std::move(parsed), generation};
}

// Each call makes a Turtle of its own, so the copies of an ancestor are separate objects.
void addTurtle(RunState& run, const Words& words) {
  auto turtle = std::make_shared<Turtle>();
  turtle->setGenome(Genome(run.input().bits, words));
  run.turtles().push_back(std::move(turtle));
}

}  // namespace

RunState startRunFrom(const ChosenStart& chosen, std::int64_t seed, const Input& input,
                      const EvolutionParameters& parameters, nlohmann::ordered_json& start) {
  RunState run = prepareRun(seed, input, parameters);
  // The ancestor wins when both paths are set. The caller must have set one of them, as the
  // snapshot's path is read without a test for an empty one.
  if (!chosen.ancestor.empty()) {
    const Words genome = ancestorGenome(chosen.ancestor, input.bits);
    for (std::int64_t k = 0; k < input.population; ++k) addTurtle(run, genome);
    start = {{"ancestor", absolutePath(chosen.ancestor)}};
  } else {
    auto [genomes, generation] = snapshotGenomes(chosen.snapshot, input.bits);
    // Checked before any turtle is added: the snapshot must fill the population exactly, as it is
    // neither cut nor repeated to fit.
    if (static_cast<std::int64_t>(genomes.size()) != input.population) {
      raise(FailureKind::ValueError, chosen.snapshot + " holds " + std::to_string(genomes.size()) +
                                         " turtles in generation " + std::to_string(generation) +
                                         ", where the configuration's population is " +
                                         std::to_string(input.population));
    }
    for (const Words& genome : genomes) addTurtle(run, genome);
    start = {{"snapshot", absolutePath(chosen.snapshot)}, {"generation", generation}};
  }
  // Last, so that reading the genomes comes before the clock's start.
  run.startReportClock();
  return run;
}

}  // namespace turtles::lab
