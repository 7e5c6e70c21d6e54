/*
 * Reads texts of the form G:NAME=VALUE into changes of an evolution parameter and applies them
 * while a run goes on. The validator and the observer's constructor use the same parser, so what
 * one accepts the other does too. Once a generation is scored, the observer edits a copy of the
 * run's parameters and hands it back whole.
 */
#include "schedule.hpp"

#include <charconv>

#include "nearest_name.hpp"
#include "run_state.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

ScheduledChange scheduledChange(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t equals = text.find('=');
  // The first colon and the first equals sign split the text, so a value may hold either again:
  // `5:a=b=c` has the value `b=c`, while `5=a:b` is refused.
  if (colon == std::string_view::npos || equals == std::string_view::npos || equals < colon) {
    raise(FailureKind::ValueError, "is not G:NAME=VALUE");
  }
  ScheduledChange change;
  const std::string_view generation = text.substr(0, colon);
  const auto [end, error] =
      std::from_chars(generation.data(), generation.data() + generation.size(), change.generation);
  // from_chars stops at the first character that is no digit, so `5x` is caught by `end` and a
  // number beyond 64 bits by `error`.
  if (generation.empty() || error != std::errc() || end != generation.data() + generation.size() ||
      change.generation < 0) {
    raise(FailureKind::ValueError,
          "the generation " + std::string(generation) + " is not a whole number in 0 … 2^63 − 1");
  }
  change.name = text.substr(colon + 1, equals - colon - 1);
  change.value = text.substr(equals + 1);
  const ParameterEntry* entry = findParameter(change.name);
  if (entry == nullptr) {
    std::vector<std::string> names;
    for (const ParameterEntry& known : parameterTable()) names.emplace_back(known.name);
    std::string message = "no evolution parameter is named " + change.name;
    if (const std::optional<std::string> meant = closestName(change.name, names)) {
      message += " (did you mean " + *meant + "?)";
    }
    raise(FailureKind::ValueError, message + "; a run's configuration does not change");
  }
  // A trial on throwaway parameters: a failure that the setter raises comes up here and not in the
  // middle of a run.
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
  EvolutionParameters parameters = run.parameters();
  // In the order given, so that the last change of a name at a generation counts.
  for (const ScheduledChange& change : changes_) {
    if (change.generation != g) continue;
    findParameter(change.name)->set(parameters, change.value);
    changed = true;
  }
  if (changed) run.setParameters(parameters);
}

}  // namespace turtles::lab
