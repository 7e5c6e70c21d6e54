// Scheduled changes, `--at G:NAME=VALUE`: an evolution parameter that takes another value from
// generation G on, or (`G:map=SEED`) treasures that lie from generation G on where a run of SEED
// has them, as the environments of studies of evolvability change.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "observer.hpp"
#include "parameters.hpp"

namespace turtles::lab {

// The name of a change of the treasures' layout, whose value is a map seed.
inline constexpr std::string_view kMapChange = "map";

struct ScheduledChange {
  std::int64_t generation = 0;
  std::string name;
  std::string value;
};

// G:NAME=VALUE with G a generation (digits) and NAME a parameter whose VALUE it takes, or map
// and a seed (written back in its plain form); else a ValueError that says what is wrong.
ScheduledChange scheduledChange(std::string_view text);

// The check of an --at option on the command line.
CLI::Validator scheduleValidator();

// Applies each change at its generation, before the generation's selection: the parameters that
// the generation selects and refills by. A change of a generation before the run's first (one a
// resumed run has already made, and its checkpoint holds) is not made again.
class ScheduleObserver : public GenerationObserver {
 public:
  explicit ScheduleObserver(const std::vector<std::string>& changes);
  // Lays the treasures out as the run's next generation has them: a map change at generation 0,
  // or one that a resumed run's checkpoint does not hold yet.
  void start(RunState& run);
  void scored(RunState& run, std::int64_t g) override;
  // Moves the treasures of a map change at generation g + 1, before the turtles of g + 1 run.
  void finished(RunState& run, std::int64_t g) override;

 private:
  std::vector<ScheduledChange> changes_;
};

}  // namespace turtles::lab
