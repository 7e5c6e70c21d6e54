// `turtles-lab landscape`: every single-word mutant of one genome (or a sample of them, or its
// knockouts) run on the map of its run, and how much each one gains or loses.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "commands/trace.hpp"
#include "input_type.hpp"
#include "map_type.hpp"

namespace turtles::lab {

// The runs a landscape makes when no budget is given: all mutants of a genome of up to 10 bits,
// and a few seconds on one processor.
inline constexpr std::int64_t kDefaultLandscapeBudget = 1'000'000;
// The most a budget may be: the rows are held in memory, 40 bytes each, before they are written.
inline constexpr std::int64_t kMostLandscapeBudget = 100'000'000;

// What to run: the mutants of every site, or a sample of them, or the knockouts.
struct LandscapeSettings {
  std::int64_t budget = kDefaultLandscapeBudget;  // the most mutants run
  std::uint64_t sample_seed = 0;                  // seeds the sample's own generator
  bool knockouts = false;                         // each word replaced by the null word alone
  int threads = 0;                                // 0 for every processor the process may run on
};

// One mutant: word `site` changed from `old_word` to `new_word`, and its run.
struct Mutant {
  std::uint32_t site = 0;
  std::uint32_t old_word = 0;
  std::uint32_t new_word = 0;
  std::int64_t score = 0;
  std::int64_t steps = 0;
  std::int64_t delta = 0;  // score less the original's
};

// The mutants of one genome, in site and then value order, with the original's run.
struct Landscape {
  std::int64_t score = 0;  // of the original genome
  std::int64_t steps = 0;
  std::uint64_t values_per_site = 0;  // mutants run at each site
  std::uint64_t other_values = 0;     // the values that a site could take besides its own
  bool sampled = false;               // values_per_site < other_values
  std::vector<Mutant> mutants;
  std::vector<bool> executed;  // by site: whether the original's run executed the word
};

// The word that stands for "no instruction" at `site` of a genome of width `bits`: a Jump to the
// next word, which changes nothing and goes where Inc, Dec, Step and Move go on to.
std::uint32_t nullWord(std::uint32_t site, std::int64_t bits);

// The landscape of `genome` on `map` of a run of `input`; raises ValueError for a budget below
// one mutant per site or above kMostLandscapeBudget.
Landscape mutationalLandscape(const Input& input, const Map& map,
                              const std::vector<std::uint32_t>& genome,
                              const LandscapeSettings& settings);

// Mutants by effect, and the fraction of a site's mutants that are neutral or better.
struct LandscapeSummary {
  std::uint64_t beneficial = 0;
  std::uint64_t neutral = 0;
  std::uint64_t deleterious = 0;
  std::vector<double> robustness;  // by site
  std::vector<std::uint32_t> never_executed;
};

LandscapeSummary summarize(const Landscape& landscape);

// The options of the landscape command.
struct LandscapeOptions : RunTurtleOptions {
  LandscapeSettings settings;
  std::int64_t threads = 0;  // settings.threads as the option reads it
  std::string output;        // the CSV
  std::string summary;       // the JSON summary, or empty
};

// Computes the landscape that `options` ask for, writes its CSV and JSON, and its summary to
// `out`.
void writeLandscape(std::ostream& out, const LandscapeOptions& options);

// Registers the landscape command with the program's command line.
void addLandscapeCommand(CLI::App& app);

}  // namespace turtles::lab
