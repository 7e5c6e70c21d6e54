// How a run ended: the value that its host and its observers are told.
#pragma once

#include <string_view>

namespace turtles {

// How a run stands, or how it ended. The program itself only ever goes on or dies out; the
// others are what the hosts that end runs on their own terms tell their observers and records.
enum class RunOutcome {
  Running,      // not ended
  Completed,    // every generation asked for is done
  Extinct,      // no turtle survived a selection
  Interrupted,  // stopped by a signal or by the caller, between two generations
  Failed,       // any other failure
  Reached,      // a statistic met the condition the run was to stop at
  Stagnant,     // the top score stopped rising for as long as the run allowed
  TimeLimit,    // the wall time the run was given is spent
};

// The outcome's name as records spell it: "running", "completed", "extinct", "interrupted",
// "failed", "reached", "stagnant", "time-limit".
std::string_view runOutcomeName(RunOutcome outcome);

}  // namespace turtles
