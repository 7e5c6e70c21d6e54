/*
 * Measures how much each word of a genome matters by changing one word at a time and running the
 * turtle again on the same map. mutationalLandscape replays the original for its score and the
 * words it executes, lists the mutants, then runs them in parallel, each into its own row;
 * summarize counts the effects and works out a robustness per site. writeLandscape drives this
 * from the parsed options and writes the CSV, the optional JSON and the text report. The list is
 * built on one thread from a separately seeded generator, so neither sample nor row order depends
 * on the thread count.
 */
#include "commands/landscape.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands/listing.hpp"
#include "commands/run.hpp"
#include "evaluation.hpp"
#include "instruction_sets/any_bit.hpp"
#include "options/integer_option.hpp"
#include "outputs/output_file.hpp"
#include "outputs/standard_output.hpp"
#include "runner.hpp"
#include "runtime/failure.hpp"
#include "runtime/memory.hpp"
#include "score.hpp"
#include "threads/run_threads.hpp"
#include "turtle.hpp"

namespace turtles::lab {

std::uint32_t nullWord(std::uint32_t site, std::int64_t bits) {
  const AnybitGeometry geometry = anybitGeometry(bits);
  // The opcode sits above the operand bits, the target in the low ones. The mask makes the target
  // wrap: with a pc_mask of 15, site 14 jumps to 15 and site 15 to 0.
  return static_cast<std::uint32_t>(AnybitOp::Jump) << geometry.operand_bits |
         ((site + 1) & geometry.pc_mask);
}

namespace {

// A draw from 0 … n − 1, n > 0, every value equally likely. The generator is the standard's
// mt19937_64, whose stream the standard fixes; its distributions it does not, so the draw is
// made here, by rejection, to give the same sample with every standard library.
std::uint64_t uniformBelow(std::mt19937_64& generator, std::uint64_t n) {
  // Draws below this are a surplus that would favour some remainders. For n = 10 it is 6: draws 0
  // to 5 are refused, and the 2^64 - 6 left share out evenly over ten remainders. For a power of
  // two it is 0 and no draw is refused.
  const std::uint64_t reject_below = (0 - n) % n;  // 2^64 mod n
  std::uint64_t draw = generator();
  while (draw < reject_below) draw = generator();
  return draw % n;
}

// `count` of the values 0 … n − 1, each set of them equally likely (Floyd's sampling), in
// increasing order. It takes time and memory in the count, not in n: a wide word has billions
// of values.
std::vector<std::uint64_t> sampleOf(std::mt19937_64& generator, std::uint64_t n,
                                    std::uint64_t count) {
  std::unordered_set<std::uint64_t> taken;
  std::vector<std::uint64_t> chosen;
  taken.reserve(count);
  chosen.reserve(count);
  // count may not exceed n, or n - count would wrap around; mutantsOf samples only when a site has
  // more values than it draws.
  for (std::uint64_t j = n - count; j < n; ++j) {
    const std::uint64_t t = uniformBelow(generator, j + 1);
    // A repeated t is replaced by j, which cannot be taken yet because every earlier choice is
    // below j. With n = 5 and count = 2, j = 3 may draw and keep 1; if j = 4 then draws 1 again, 4
    // is chosen instead.
    const std::uint64_t value = taken.insert(t).second ? t : j;
    // When j replaced a repeat it is not in the set yet; when t itself was j, this insert changes
    // nothing.
    if (value == j) taken.insert(j);
    chosen.push_back(value);
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

// What one thread runs mutants with: a runner and scorer of its own on the run's map, and a
// turtle holding the original genome, one word of which a mutant changes and puts back.
struct MutantRunner {
  MutantRunner(const Input& input, const Map& map, const std::vector<std::uint32_t>& genome)
      : runner(map, input, instructionSetOfRun(input)), scorer(map), lifetime(input.lifetime) {
    turtle.setGenome(Genome(input.bits, genome));
  }

  // Fills in the mutant's score and steps, but not its delta. old_word must be the original's word
  // at the site, since writing it back is what readies the turtle for this thread's next mutant.
  void run(Mutant& mutant) {
    setWord(mutant.site, mutant.new_word);
    // The same turtle serves many mutants, so the results of the one before are cleared first.
    turtle.forgetResults();
    EvaluationCounts counts;
    evaluateTurtle(turtle, runner, scorer, lifetime, counts);
    mutant.score = turtle.score;
    mutant.steps = turtle.steps;
    setWord(mutant.site, mutant.old_word);
  }

  // The integer type of the stored words is known only inside the visit, so the word is cast
  // there; it must fit the genome's width.
  void setWord(std::uint32_t site, std::uint32_t word) {
    turtle.instructions.visit(
        [&](auto words) { words[site] = static_cast<typename decltype(words)::value_type>(word); });
  }

  Runner runner;
  Scorer scorer;
  std::int64_t lifetime;
  Turtle turtle;
};

// The mutants to run, in site and then value order, their runs not made yet.
std::vector<Mutant> mutantsOf(const std::vector<std::uint32_t>& genome,
                              const AnybitGeometry& geometry, const LandscapeSettings& settings,
                              Landscape& landscape) {
  const auto sites = static_cast<std::uint64_t>(genome.size());
  std::vector<Mutant> mutants;
  if (settings.knockouts) {
    landscape.other_values = 1;
    landscape.values_per_site = 1;
    for (std::uint32_t site = 0; site < sites; ++site) {
      // One mutant per site, so the budget is not consulted. The width is recovered as the operand
      // bits plus 3. A word that already is the null word still gets its row, with old and new
      // equal.
      mutants.push_back({site, genome[site], nullWord(site, geometry.operand_bits + 3)});
    }
    return mutants;
  }
  // A word has word_mask + 1 values and one is its own, so a width of 4 leaves 15 others.
  const std::uint64_t others = std::uint64_t{geometry.word_mask};
  landscape.other_values = others;
  // The --budget option has the same upper limit; this check holds for settings that did not come
  // through the parser.
  if (settings.budget > kMostLandscapeBudget) {
    raise(FailureKind::ValueError, "--budget " + std::to_string(settings.budget) +
                                       " is more than the most, " +
                                       std::to_string(kMostLandscapeBudget));
  }
  // A negative budget counts as 0 and so ends in the error for less than one mutant per site.
  const auto budget = static_cast<std::uint64_t>(std::max<std::int64_t>(settings.budget, 0));
  // The budget is shared equally and a remainder goes unused; the genome may not be empty, as its
  // size divides. A budget of 1,000,000 over 512 sites allows 1,953 each: 1,023 other values would
  // all run, while 4,095 would be sampled, making 999,936 mutants.
  landscape.sampled = others > budget / sites;
  landscape.values_per_site = landscape.sampled ? budget / sites : others;
  if (landscape.values_per_site == 0) {
    raise(FailureKind::ValueError, "--budget " + std::to_string(settings.budget) +
                                       " is less than one mutant at each of " +
                                       std::to_string(sites) + " sites: give --budget " +
                                       std::to_string(sites) + " or more");
  }
  const auto count = checkedIndex(checkedMul(static_cast<std::int64_t>(sites),
                                             static_cast<std::int64_t>(landscape.values_per_site)),
                                  SIZE_MAX);
  // The need for memory is checked before the reserve that takes it; at 40 bytes a row,
  // 100,000,000 mutants come to 4 GB.
  requireMemory(saturatingProduct(static_cast<std::size_t>(count), sizeof(Mutant)));
  mutants.reserve(count);
  // One generator serves the sites in turn, so a site's sample depends on the draws made for those
  // before it; visiting sites in another order would change the samples.
  std::mt19937_64 generator(settings.sample_seed);
  for (std::uint32_t site = 0; site < sites; ++site) {
    const std::uint32_t old_word = genome[site];
    // Other value j stands for j below the site's own word and for j + 1 from it on.
    const auto add = [&](std::uint64_t j) {
      // With an old word of 5, j = 4 gives 4 and j = 5 gives 6: the site's own word is skipped and
      // increasing order is kept.
      const auto value = static_cast<std::uint32_t>(j < old_word ? j : j + 1);
      mutants.push_back({site, old_word, value});
    };
    if (!landscape.sampled) {
      for (std::uint64_t j = 0; j < others; ++j) add(j);
      continue;
    }
    for (const std::uint64_t j : sampleOf(generator, others, landscape.values_per_site)) add(j);
  }
  return mutants;
}

}  // namespace

Landscape mutationalLandscape(const Input& input, const Map& map,
                              const std::vector<std::uint32_t>& genome,
                              const LandscapeSettings& settings) {
  const AnybitGeometry geometry = anybitGeometry(input.bits);
  Landscape landscape;
  landscape.executed.assign(genome.size(), false);
  const Turtle original = replayRun(input, map, genome, [&](const TraceStep& step) {
    // Marks the word at each step's program counter; sites the replay does not reach stay false
    // and are later listed as never executed.
    landscape.executed[checkedIndex(step.pc, genome.size())] = true;
  });
  landscape.score = original.score;
  landscape.steps = original.steps;
  // The call also sets other_values, values_per_site and sampled in the landscape it is given.
  landscape.mutants = mutantsOf(genome, geometry, settings, landscape);

  // Each mutant's run is its own and lands in its own row, so the rows are the same however the
  // mutants are shared out over the threads.
  std::vector<Mutant>& mutants = landscape.mutants;
  // A runner changes the genome it holds, so two threads may not share one. Each slot starts as a
  // null pointer and is filled when its thread takes its first range, so idle threads build
  // nothing.
  tbb::enumerable_thread_specific<std::unique_ptr<MutantRunner>> runners;
  // More threads than the process may run on would only share its processors.
  const int available = availableThreads();
  tbb::task_arena arena(settings.threads <= 0 ? available : std::min(settings.threads, available));
  // Runs of a few microseconds each: a few hundred to a task keep the scheduling cost small.
  constexpr std::size_t kMutantsPerTask = 256;
  // The loop has to start inside execute for the arena's thread limit to apply to it.
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, mutants.size(), kMutantsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        std::unique_ptr<MutantRunner>& runner = runners.local();
                        if (!runner) runner = std::make_unique<MutantRunner>(input, map, genome);
                        for (std::size_t k = range.begin(); k != range.end(); ++k) {
                          runner->run(mutants[k]);
                        }
                      });
  });
  // Deltas are taken after the parallel loop, in a checked subtraction, since two scores may lie
  // too far apart for 64 bits.
  for (Mutant& mutant : mutants) mutant.delta = checkedSub(mutant.score, landscape.score);
  return landscape;
}

LandscapeSummary summarize(const Landscape& landscape) {
  LandscapeSummary summary;
  const std::size_t sites = landscape.executed.size();
  std::vector<std::uint64_t> fine(sites, 0);
  std::vector<std::uint64_t> run(sites, 0);
  for (const Mutant& mutant : landscape.mutants) {
    if (mutant.delta > 0) ++summary.beneficial;
    if (mutant.delta == 0) ++summary.neutral;
    if (mutant.delta < 0) ++summary.deleterious;
    ++run[mutant.site];
    if (mutant.delta >= 0) ++fine[mutant.site];
  }
  for (std::size_t site = 0; site < sites; ++site) {
    // Deltas of 0, 2, -1 and -3 at a site give 2 of 4, or 0.5. A site without mutants gets 0.0
    // rather than a division by zero.
    summary.robustness.push_back(
        run[site] == 0 ? 0.0 : static_cast<double>(fine[site]) / static_cast<double>(run[site]));
    if (!landscape.executed[site])
      summary.never_executed.push_back(static_cast<std::uint32_t>(site));
  }
  return summary;
}

namespace {

// Sites as runs of consecutive ones: "0-3, 7, 9-511".
std::string siteRanges(const std::vector<std::uint32_t>& sites) {
  // The sites must be in increasing order, as summarize lists them. For 0, 1, 2, 3, 7 the first
  // pass ends at index 4 and writes 0-3, the second writes 7 alone.
  std::string text;
  for (std::size_t k = 0; k < sites.size();) {
    std::size_t end = k + 1;
    while (end < sites.size() && sites[end] == sites[end - 1] + 1) ++end;
    if (!text.empty()) text += ", ";
    text += std::to_string(sites[k]);
    if (end - k > 1) text += "-" + std::to_string(sites[end - 1]);
    k = end;
  }
  return text.empty() ? "none" : text;
}

std::string fixed(double value, int decimals) {
  char text[32];
  // snprintf cuts off what does not fit in the buffer; the fractions passed here, from 0 to 1, are
  // far shorter.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string fractionText(std::uint64_t count, std::uint64_t total) {
  // 3 of 8 reads "0.3750 (3)"; a total of 0 gives a fraction of 0.
  return fixed(total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total), 4) +
         " (" + std::to_string(count) + ")";
}

void writeCsv(const std::string& path, const Landscape& landscape) {
  OutputFile file(path);
  Output& out = file.row();
  out.line("site,old,new,score,steps,delta");
  // The fields follow the order of the header line above; a new column has to be added in both
  // places.
  for (const Mutant& m : landscape.mutants) {
    out.line(std::to_string(m.site) + "," + std::to_string(m.old_word) + "," +
             std::to_string(m.new_word) + "," + std::to_string(m.score) + "," +
             std::to_string(m.steps) + "," + std::to_string(m.delta));
  }
  file.writeRow();
}

nlohmann::json summaryJson(const RunTurtle& turtle, const Landscape& landscape,
                           const LandscapeSummary& summary, const LandscapeSettings& settings) {
  // At least 1, so that an empty list of mutants gives fractions of 0 instead of dividing by zero.
  const auto total = static_cast<double>(std::max<std::size_t>(landscape.mutants.size(), 1));
  nlohmann::json json = {
      {"seed", turtle.seed},
      {"bits", turtle.input.bits},
      {"sites", landscape.executed.size()},
      {"score", landscape.score},
      {"steps", landscape.steps},
      {"knockouts", settings.knockouts},
      {"other_values", landscape.other_values},
      {"values_per_site", landscape.values_per_site},
      {"sampled", landscape.sampled},
      {"mutants", landscape.mutants.size()},
      {"beneficial", static_cast<double>(summary.beneficial) / total},
      {"neutral", static_cast<double>(summary.neutral) / total},
      {"deleterious", static_cast<double>(summary.deleterious) / total},
      {"counts",
       {{"beneficial", summary.beneficial},
        {"neutral", summary.neutral},
        {"deleterious", summary.deleterious}}},
      {"robustness", summary.robustness},
      {"never_executed", summary.never_executed},
  };
  // These keys appear only where they apply: a generation needs a record, and a sample seed means
  // something only if values were drawn.
  if (turtle.record) json["generation"] = turtle.record->generation;
  if (landscape.sampled) json["sample_seed"] = settings.sample_seed;
  if (settings.knockouts) json["null_word"] = "Jump to the next word";
  return json;
}

}  // namespace

void writeLandscape(std::ostream& out, const LandscapeOptions& options) {
  const RunTurtle turtle = runTurtleOf(options);
  const Map map = mapOfRun(turtle.input, turtle.map_seed);
  // The replay check comes before the mutants are run and before an output file is opened.
  checkReplay(turtle, map, options);
  LandscapeSettings settings = options.settings;
  // The option is read into a 64-bit field of its own, so it must be copied here; otherwise
  // settings.threads would keep its own value, by default every processor.
  settings.threads = static_cast<int>(options.threads);
  const Landscape landscape = mutationalLandscape(turtle.input, map, turtle.genome, settings);
  const LandscapeSummary summary = summarize(landscape);
  writeCsv(options.output, landscape);
  if (!options.summary.empty()) {
    OutputFile file(options.summary);
    file.row().line(summaryJson(turtle, landscape, summary, settings).dump(2));
    file.writeRow();
  }

  const std::size_t sites = landscape.executed.size();
  const std::uint64_t total = landscape.mutants.size();
  out << "seed " << turtle.seed;
  if (turtle.record) out << ", generation " << turtle.record->generation;
  out << "; bits " << turtle.input.bits << " (" << sites << " words); score " << landscape.score
      << ", steps " << landscape.steps << '\n';
  if (settings.knockouts) {
    out << "knockouts " << total << ": each word replaced by a Jump to the next word\n";
  } else if (landscape.sampled) {
    out << "mutants " << total << ": a sample of " << landscape.values_per_site << " of the "
        << landscape.other_values << " other values at each site (--sample-seed "
        << settings.sample_seed << ")\n";
  } else {
    out << "mutants " << total << ": all " << landscape.other_values
        << " other values at each site\n";
  }
  out << "beneficial " << fractionText(summary.beneficial, total) << ", neutral "
      << fractionText(summary.neutral, total) << ", deleterious "
      << fractionText(summary.deleterious, total) << '\n';
  out << "never executed " << summary.never_executed.size() << " of " << sites
      << " sites: " << siteRanges(summary.never_executed) << '\n';
  out << "robustness (neutral or better) by site:\n";
  constexpr std::size_t kSitesPerLine = 16;
  // As wide as the last site's number, so that the columns line up: 512 sites give 3 characters.
  // The test for 0 keeps sites - 1 from wrapping around.
  const std::size_t label = std::to_string(sites == 0 ? 0 : sites - 1).size();
  for (std::size_t first = 0; first < sites; first += kSitesPerLine) {
    std::string line = padLeft(std::to_string(first), label) + ":";
    for (std::size_t site = first; site < std::min(sites, first + kSitesPerLine); ++site) {
      line += ' ';
      line += fixed(summary.robustness[site], 2);
    }
    out << line << '\n';
  }
}

void addLandscapeCommand(CLI::App& app) {
  // The options bind to fields of this object and are filled in during parsing, after this
  // function has returned; the callback's shared pointer keeps it alive until then.
  auto options = std::make_shared<LandscapeOptions>();
  CLI::App* command = app.add_subcommand(
      "landscape",
      "Run every single-word mutant of one genome on the map of its run, or a sample of them, "
      "or its knockouts, and say which words matter.");
  addRunTurtleOptions(*command, *options,
                      "A file that `run --best` wrote; its record gives the seed and the genome");
  command->add_option("-o,--output", options->output, "The CSV of the mutants' runs")
      ->required()
      ->type_name("FILE");
  command->add_option("--summary", options->summary, "Write the summary as JSON to FILE too")
      ->type_name("FILE");
  command
      ->add_option(
          "--budget", options->settings.budget,
          "The most mutants to run: when all other values at all sites are more, each site "
          "runs as many values as the budget allows, drawn at random")
      ->type_name("N")
      ->transform(integerIn(1, kMostLandscapeBudget))
      ->capture_default_str();
  command
      ->add_option("--sample-seed", options->settings.sample_seed,
                   "Seeds the generator that draws the sample, never the run's own")
      ->type_name("N")
      ->capture_default_str();
  // excludes looks the other options up by name, so --budget and --sample-seed must be added
  // before this flag. Their defaults do not conflict with it, only values the user gives.
  command
      ->add_flag("--knockouts", options->settings.knockouts,
                 "Replace each word in turn by a Jump to the next word, the null word")
      ->excludes("--budget")
      ->excludes("--sample-seed");
  addThreadsOption(*command, options->threads);
  command->callback([options] {
    writeLandscape(std::cout, *options);
    flushStandardOutput("landscape");
  });
}

}  // namespace turtles::lab
