/*
 * Ends a run early on a condition over a statistics column, on generations that pass without a
 * higher top score, or on a limit in seconds. The rules come in as text or JSON and are checked
 * there; StopRuleObservers then builds the ones asked for and registers them with the run. Each
 * rule asks the run to end from its finished(), with an outcome of its own, on what it has seen up
 * to that generation. Of the three, only the stagnation count is handed over as checkpoint state.
 */
#include "running/stop_rules.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "checkpoints/byte_codec.hpp"
#include "options/nearest_name.hpp"
#include "outputs/records.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

// The comparisons as a condition spells them.
constexpr std::pair<std::string_view, Comparison> kComparisons[] = {
    {">=", Comparison::AtLeast},  {"<=", Comparison::AtMost}, {"==", Comparison::Equal},
    {"!=", Comparison::NotEqual}, {">", Comparison::Above},   {"<", Comparison::Below},
};

// Strips spaces and tabs only; text that is all blank comes back empty, which parseUntil()
// refuses.
std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

[[noreturn]] void refuse(std::string_view text, const std::string& why) {
  raise(FailureKind::ValueError, "--until " + std::string(text) + ": " + why);
}

std::string columnList() {
  std::string list;
  for (const StatisticsColumn& column : statisticsColumns()) {
    list += (list.empty() ? "" : ", ") + std::string(column.name);
  }
  return list;
}

// Counts and real values become double so that one comparison serves both kinds; integers stay
// exact up to 2^53.
double asNumber(const StatisticsValue& value) {
  return std::visit([](auto v) { return static_cast<double>(v); }, value);
}

}  // namespace

nlohmann::json stopRulesJson(const StopRules& rules) {
  return {
      {"until", rules.until}, {"stagnation", rules.stagnation}, {"max_seconds", rules.max_seconds}};
}

// The parsed condition is dropped here, since only its refusal matters; the text is kept and
// parsed again when StopRuleObservers builds the rule.
StopRules stopRulesFrom(const CheckedJson& json) {
  StopRules rules;
  rules.until = json["until"].text();
  // Checked as the command line checks it, since the resume acts on it.
  if (!rules.until.empty()) parseUntil(rules.until);
  rules.stagnation = json["stagnation"].integer(0);
  rules.max_seconds = json["max_seconds"].number(0.0, 1e9);
  return rules;
}

// The column must be an index into statisticsColumns(), as parseUntil() sets it. A NaN in the row
// meets no comparison but !=.
bool UntilCondition::holdsFor(const StatisticsRow& row) const {
  const double seen = asNumber(statisticsColumns()[column].value(row));
  switch (comparison) {
    case Comparison::AtLeast:
      return seen >= value;
    case Comparison::Above:
      return seen > value;
    case Comparison::AtMost:
      return seen <= value;
    case Comparison::Below:
      return seen < value;
    case Comparison::Equal:
      return seen == value;
    case Comparison::NotEqual:
      return seen != value;
  }
  return false;
}

// Splits the text at its first comparison character: "top_score >= 2900" gives the name
// "top_score", the comparison ">=" and the number "2900", with the blanks around them trimmed.
UntilCondition parseUntil(std::string_view text) {
  const std::size_t at = text.find_first_of("<>=!");
  if (at == std::string_view::npos) {
    refuse(text,
           "not a condition COLUMN OP NUMBER, as top_score>=2900 (OP one of >=, >, <=, <, "
           "==, !=)");
  }
  UntilCondition condition;
  const std::string_view rest = text.substr(at);
  // Takes the whole run of comparison characters, so that "=>" or ">==" is refused as a unit and
  // not read as a shorter comparison with a bad number after it.
  const std::string_view spelled = rest.substr(0, rest.find_first_not_of("<>=!"));
  const auto* found = std::find_if(std::begin(kComparisons), std::end(kComparisons),
                                   [spelled](const auto& entry) { return spelled == entry.first; });
  if (found == std::end(kComparisons)) {
    refuse(text,
           "no comparison " + std::string(spelled) + " (the comparisons are >=, >, <=, <, ==, !=)");
  }
  condition.comparison = found->second;
  const std::string_view name = trimmed(text.substr(0, at));
  if (name.empty()) refuse(text, "no column before " + std::string(found->first));
  const auto columns = statisticsColumns();
  const auto column = std::find_if(columns.begin(), columns.end(),
                                   [name](const StatisticsColumn& c) { return c.name == name; });
  if (column == columns.end()) {
    const auto diversity = diversityColumns();
    if (std::any_of(diversity.begin(), diversity.end(),
                    [name](const StatisticsColumn& c) { return c.name == name; })) {
      refuse(text, std::string(name) +
                       " is a column of --diversity, which a stop rule does not "
                       "read yet");
    }
    std::vector<std::string> names;
    for (const StatisticsColumn& c : columns) names.emplace_back(c.name);
    if (const std::optional<std::string> closest = closestName(name, names)) {
      refuse(text,
             "no statistics column " + std::string(name) + "; did you mean " + *closest + "?");
    }
    refuse(text, "no statistics column " + std::string(name) + "; the columns are " + columnList());
  }
  // Kept as a position in the table, which holdsFor() looks up again for each row.
  condition.column = static_cast<std::size_t>(column - columns.begin());
  const std::string_view number = trimmed(rest.substr(found->first.size()));
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, condition.value);
  // The stop != end test refuses trailing text, as in "2900x", and isfinite() is needed because
  // from_chars reads "inf" and "nan" without an error.
  if (number.empty() || error != std::errc() || stop != end || !std::isfinite(condition.value)) {
    refuse(text, "\"" + std::string(number) + "\" after " + std::string(found->first) +
                     " is not a finite number");
  }
  return condition;
}

// The callback holds this, so the rule must stay where it was built; StopRuleObservers emplaces it
// for that reason.
UntilRule::UntilRule(const UntilCondition& condition, SharedStatistics& shared, const RunState& run,
                     std::int64_t last)
    : condition_(condition),
      recorder_([this](const StatisticsRow& row) { met_ = condition_.holdsFor(row); },
                Cadence{1, last}, shared, run) {}

void UntilRule::finished(RunState& run, std::int64_t /*g*/) {
  if (met_) run.requestEnd(RunOutcome::Reached);
}

// A tie counts as no rise: top scores of 5, 7, 7, 6 leave the count at 0, 0, 1, 2. The first
// generation seen always sets the best, whatever its score.
void StagnationRule::scored(RunState& run, std::int64_t /*g*/) {
  std::int64_t top = std::numeric_limits<std::int64_t>::min();
  for (const auto& turtle : run.turtles()) top = std::max(top, turtle->score);
  if (!seen_any_ || top > best_) {
    seen_any_ = true;
    best_ = top;
    without_rise_ = 0;
  } else {
    ++without_rise_;
  }
}

// With generations_ at 0 the rule goes on counting but never ends the run.
void StagnationRule::finished(RunState& run, std::int64_t /*g*/) {
  if (generations_ > 0 && without_rise_ >= generations_) run.requestEnd(RunOutcome::Stagnant);
}

// The order here is the one loadState() reads. The limit itself is not saved, as it comes from the
// rules given to the run.
std::string StagnationRule::saveState(const RunState& /*run*/) const {
  ByteWriter out;
  out.u8(seen_any_ ? 1 : 0);
  out.u64(static_cast<std::uint64_t>(best_));
  out.u64(static_cast<std::uint64_t>(without_rise_));
  return std::move(out.bytes());
}

// Members are set only after every check, so the count is not left half replaced by bytes that are
// refused.
void StagnationRule::loadState(const RunState& /*run*/, std::string_view bytes) {
  ByteReader in(bytes, "the stagnation count");
  const std::uint8_t seen = in.u8();
  if (seen > 1) in.fail("has a flag that is neither 0 nor 1");
  const auto best = static_cast<std::int64_t>(in.u64());
  const auto without_rise = static_cast<std::int64_t>(in.u64());
  in.expectEnd();
  if (without_rise < 0) in.fail("counts fewer than no generations");
  seen_any_ = seen == 1;
  best_ = best;
  without_rise_ = without_rise;
}

TimeLimitRule::TimeLimitRule(double seconds, Clock::time_point started)
    : deadline_(started + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds))),
      last_(started) {}

// Asks for the end while two generations as long as the longest so far would just reach the
// deadline: with 60 seconds allowed and a longest of 5, from 50 seconds on. The first length is
// measured from the start time given, so it includes any setup since then.
void TimeLimitRule::finished(RunState& run, std::int64_t /*g*/) {
  const Clock::time_point now = Clock::now();
  longest_ = std::max(longest_, now - last_);
  last_ = now;
  if (now + 2 * longest_ >= deadline_) run.requestEnd(RunOutcome::TimeLimit);
}

StopRuleObservers::StopRuleObservers(const StopRules& rules, RunState& run,
                                     SharedStatistics& shared, std::int64_t last,
                                     bool resumed_with_stagnation,
                                     TimeLimitRule::Clock::time_point started) {
  if (!rules.until.empty()) until_.emplace(parseUntil(rules.until), shared, run, last);
  // A resumed count needs its observer even when no limit is set now, so the rule is then built
  // with 0 and only counts.
  if (rules.stagnation > 0 || resumed_with_stagnation) stagnation_.emplace(rules.stagnation);
  if (rules.max_seconds > 0) time_limit_.emplace(rules.max_seconds, started);
}

// The run and the list keep plain pointers into this object, which must outlive their use and not
// move. The condition's recorder goes in before its rule, which reads the verdict that the
// recorder's callback leaves.
void StopRuleObservers::addTo(RunState& run, std::vector<CheckpointState*>& states) {
  if (until_) {
    run.addObserver(&until_->recorder());
    run.addObserver(&*until_);
  }
  if (stagnation_) {
    run.addObserver(&*stagnation_);
    states.push_back(&*stagnation_);
  }
  if (time_limit_) run.addObserver(&*time_limit_);
}

void StopRuleObservers::shareHashes(GenomeHasher* hasher) {
  if (until_) until_->recorder().shareHashes(hasher);
}

}  // namespace turtles::lab
