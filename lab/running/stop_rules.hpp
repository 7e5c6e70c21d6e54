// The stop rules of turtles-lab run and resume: a condition on the statistics, a top score that
// stopped rising, a wall time spent. Each is an observer that asks the run to end after a
// generation; none draws from the random stream, so a run stopped by a rule is a prefix of the
// same run without it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoints/checkpoint.hpp"
#include "observer.hpp"
#include "outputs/checked_json.hpp"
#include "outputs/recorders.hpp"

namespace turtles::lab {

// The rules a run was asked to stop by; a checkpoint keeps them for the resume.
struct StopRules {
  std::string until;            // a condition on a statistics column, empty for none
  std::int64_t stagnation = 0;  // generations without a higher top score, 0 for no such rule
  double max_seconds = 0.0;     // wall time of the command, 0 for no limit
};

// The rules as a checkpoint keeps them, and back, each checked; a checkpoint without them has
// none.
nlohmann::json stopRulesJson(const StopRules& rules);
StopRules stopRulesFrom(const CheckedJson& json);

// How a condition compares a column with its value.
enum class Comparison { AtLeast, Above, AtMost, Below, Equal, NotEqual };

// A condition of --until, as `top_score>=2900`: a column of the statistics, a comparison and a
// number.
struct UntilCondition {
  std::size_t column = 0;  // in statisticsColumns()
  Comparison comparison = Comparison::AtLeast;
  double value = 0.0;

  bool holdsFor(const StatisticsRow& row) const;
};

// The condition that `text` spells; raises a ValueError that says what is wrong with it (an
// unknown column with the one it may have meant).
UntilCondition parseUntil(std::string_view text);

// --until: asks for the end as Reached after the first generation whose statistics meet the
// condition. It makes the statistics of every generation as the statistics file does, with a
// recorder of its own that the caller registers before it.
class UntilRule : public GenerationObserver {
 public:
  UntilRule(const UntilCondition& condition, SharedStatistics& shared, const RunState& run,
            std::int64_t last);
  StatisticsRecorder& recorder() { return recorder_; }
  void finished(RunState& run, std::int64_t g) override;

 private:
  UntilCondition condition_;
  bool met_ = false;
  StatisticsRecorder recorder_;
};

// --stagnation K: asks for the end as Stagnant once the top score has not risen above the best
// before it for K generations. The best and the count go on across a resume; a resume that adds
// the rule counts from its first generation, and one that drops it carries them along unused.
class StagnationRule : public GenerationObserver, public CheckpointState {
 public:
  explicit StagnationRule(std::int64_t generations) : generations_(generations) {}
  void scored(RunState& run, std::int64_t g) override;
  void finished(RunState& run, std::int64_t g) override;

  static constexpr std::string_view kSection = "stagnation";
  std::string checkpointSection() const override { return std::string(kSection); }
  std::string saveState(const RunState& run) const override;
  void loadState(const RunState& run, std::string_view bytes) override;

 private:
  std::int64_t generations_;  // 0: counted, never met
  bool seen_any_ = false;
  std::int64_t best_ = 0;
  std::int64_t without_rise_ = 0;
};

// --max-seconds S: asks for the end as TimeLimit after the generation past which the next one,
// with the checkpoint of the end, might not be done within S seconds of `started`: when less is
// left than twice the longest generation so far (a checkpoint's write included).
class TimeLimitRule : public GenerationObserver {
 public:
  using Clock = std::chrono::steady_clock;
  TimeLimitRule(double seconds, Clock::time_point started);
  void finished(RunState& run, std::int64_t g) override;

 private:
  Clock::time_point deadline_;
  Clock::time_point last_;
  Clock::duration longest_{};
};

// The rules of a run, built and registered together: their observers, and the state of
// stagnation among the run's checkpoint states.
class StopRuleObservers {
 public:
  // `resumed` holds a stagnation count to carry on, or none; `last` is the run's last generation.
  StopRuleObservers(const StopRules& rules, RunState& run, SharedStatistics& shared,
                    std::int64_t last, bool resumed_with_stagnation,
                    TimeLimitRule::Clock::time_point started);
  void addTo(RunState& run, std::vector<CheckpointState*>& states);
  // Has `hasher` hash the new genomes that the condition's statistics count, as the statistics
  // file's recorder does.
  void shareHashes(GenomeHasher* hasher);

 private:
  std::optional<UntilRule> until_;
  std::optional<StagnationRule> stagnation_;
  std::optional<TimeLimitRule> time_limit_;
};

// The exit status of a run that ended with `outcome`, a rule's or Completed: 0 for a run whose
// rule was met or which did every generation, kTimeLimitExitStatus for one to be resumed.
inline constexpr int kTimeLimitExitStatus = 75;

}  // namespace turtles::lab
