/*
 * Reads changes written G:NAME=VALUE and applies them to a run as its generations pass.
 * scheduledChange checks one text, for the command line's validator as for ScheduleObserver, whose
 * later steps rely on names and map seeds having passed it. Parameter changes are applied by
 * scored at their own generation. Map changes are applied by start for the generation the run
 * stands at, and after that by finished, one generation ahead.
 */
#include "options/schedule.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <span>

#include "config.hpp"
#include "options/nearest_name.hpp"
#include "run_state.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

ScheduledChange scheduledChange(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t equals = text.find('=');
  if (colon == std::string_view::npos || equals == std::string_view::npos || equals < colon) {
    raise(FailureKind::ValueError, "is not G:NAME=VALUE");
  }
  ScheduledChange change;
  const std::string_view generation = text.substr(0, colon);
  const auto [end, error] =
      std::from_chars(generation.data(), generation.data() + generation.size(), change.generation);
  // from_chars stops at the first character that is no digit, so `10x` shows in the end pointer;
  // it takes a minus sign, hence the test for a negative generation.
  if (generation.empty() || error != std::errc() || end != generation.data() + generation.size() ||
      change.generation < 0) {
    raise(FailureKind::ValueError,
          "the generation " + std::string(generation) + " is not a whole number in 0 … 2^63 − 1");
  }
  // In `10:rate=0.5` the colon is at 2 and the equals sign at 7, so the name is the 4 characters
  // from 3 on.
  change.name = text.substr(colon + 1, equals - colon - 1);
  change.value = text.substr(equals + 1);
  if (change.name == kMapChange) {
    try {
      change.value = std::to_string(parseSeed(change.value));
    } catch (const Failure&) {
      raise(FailureKind::ValueError,
            "the map seed " + change.value + " is not a seed, a whole number in −2^63 … 2^63 − 1");
    }
    return change;
  }
  const ParameterEntry* entry = findParameter(change.name);
  if (entry == nullptr) {
    std::vector<std::string> names;
    for (const ParameterEntry& known : parameterTable()) names.emplace_back(known.name);
    names.emplace_back(kMapChange);
    std::string message = "no evolution parameter is named " + change.name;
    if (const std::optional<std::string> meant = closestName(change.name, names)) {
      message += " (did you mean " + *meant + "?)";
    }
    raise(FailureKind::ValueError, message + "; a run's configuration does not change");
  }
  // The value is tried on parameters that are then thrown away, so one that set refuses fails here
  // and not at generation G.
  EvolutionParameters parameters;
  entry->set(parameters, change.value);
  return change;
}

CLI::Validator scheduleValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          scheduledChange(text);
        } catch (const Failure& failure) {
          return failure.message();
        }
        return "";
      },
      "");
}

ScheduleObserver::ScheduleObserver(const std::vector<std::string>& changes) {
  for (const std::string& change : changes) changes_.push_back(scheduledChange(change));
}

void ScheduleObserver::scored(RunState& run, std::int64_t g) {
  bool changed = false;
  // Changes gather in a copy, so that several at one generation reach the run in a single
  // setParameters.
  EvolutionParameters parameters = run.parameters();
  // In the order given, so that the last change of a name at a generation counts.
  for (const ScheduledChange& change : changes_) {
    if (change.generation != g || change.name == kMapChange) continue;
    // findParameter is not null here, as scheduledChange refused unknown names.
    findParameter(change.name)->set(parameters, change.value);
    changed = true;
  }
  if (changed) run.setParameters(parameters);
}

}  // namespace turtles::lab

namespace turtles::lab {

namespace {

// The seed of the last map change at or before generation g, in the order given.
std::optional<std::int64_t> mapSeedAt(std::span<const ScheduledChange> changes, std::int64_t g,
                                      bool at_g_only) {
  std::optional<std::int64_t> seed;
  for (const ScheduledChange& change : changes) {
    if (change.name != kMapChange) continue;
    // With map changes at 5 and then 20, g = 12 gives the seed of 5, or none when at_g_only.
    if (at_g_only ? change.generation != g : change.generation > g) continue;
    seed = parseSeed(change.value);
  }
  return seed;
}

}  // namespace

void ScheduleObserver::start(RunState& run) {
  // A resumed run's checkpoint holds the map it had; only a layout that it has not yet moves.
  const std::optional<std::int64_t> seed = mapSeedAt(changes_, run.generation(), false);
  // A map change at generation 0 can only be applied here, as finished looks at g + 1.
  if (seed && *seed != run.mapSeed()) run.moveTreasures(*seed);
}

void ScheduleObserver::finished(RunState& run, std::int64_t g) {
  // Before the checkpoint of generation g, which holds the map that generation g + 1 runs on.
  if (g == std::numeric_limits<std::int64_t>::max()) return;
  if (const std::optional<std::int64_t> seed = mapSeedAt(changes_, g + 1, true)) {
    run.moveTreasures(*seed);
  }
}

}  // namespace turtles::lab
