/*
 * Parses JSON text with bounded nesting and reads the result through checked cursors. Stepping
 * into a member or element yields a new cursor with a longer field path, so a failing check can
 * say where the value sits. The typed readers test the kind, and where given the range, before
 * they return a value. A cursor points into the parsed tree without owning it, so the tree must
 * outlive it.
 */
#include "outputs/checked_json.hpp"

#include <cmath>
#include <utility>

#include "runtime/failure.hpp"

namespace turtles::lab {

nlohmann::json parseBoundedJson(std::string_view text, const std::string& what) {
  try {
    // The callback sees every value with its depth; one too deep ends the parse at once.
    return nlohmann::json::parse(
        text, [&what](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          if (depth > kMaxJsonDepth) {
            raise(FailureKind::ValueError,
                  what + " nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
          }
          return true;
        });
  } catch (const nlohmann::json::exception&) {
    raise(FailureKind::ValueError, what + " is not JSON");
  }
}

void CheckedJson::fail(const std::string& what) const {
  // An empty path means the document's root, which the message calls "it".
  raise(FailureKind::ValueError,
        where_ + " is corrupt: " + (field_.empty() ? std::string("it") : field_) + " " + what);
}

CheckedJson CheckedJson::operator[](const char* key) const {
  if (!value_->is_object()) fail("is not an object");
  const auto found = value_->find(key);
  const std::string field = field_.empty() ? std::string(key) : field_ + "." + key;
  // The temporary carries the missing member's path, so the message names resume.seed rather than
  // resume.
  if (found == value_->end()) CheckedJson(*value_, where_, field).fail("is missing");
  return {*found, where_, field};
}

CheckedJson CheckedJson::operator[](std::size_t index) const {
  if (!value_->is_array()) fail("is not an array");
  const std::string field = field_ + "[" + std::to_string(index) + "]";
  if (index >= value_->size()) CheckedJson(*value_, where_, field).fail("is missing");
  return {(*value_)[index], where_, field};
}

bool CheckedJson::has(const char* key) const {
  // A value that is no object gives false instead of raising, so optional members can be probed.
  return value_->is_object() && value_->contains(key);
}

std::size_t CheckedJson::size() const {
  return array().size();
}

const nlohmann::json& CheckedJson::array() const {
  if (!value_->is_array()) fail("is not an array");
  return *value_;
}

std::int64_t CheckedJson::integer(std::int64_t least, std::int64_t most) const {
  const std::string range =
      "an integer from " + std::to_string(least) + " to " + std::to_string(most);
  if (!value_->is_number_integer()) fail("is not " + range);
  // Compared while still unsigned: converted first, 18446744073709551615 would wrap to -1 and
  // could pass the range check below.
  if (value_->is_number_unsigned() &&
      value_->get<std::uint64_t>() > static_cast<std::uint64_t>(most)) {
    fail("is not " + range);
  }
  const auto number = value_->get<std::int64_t>();
  if (number < least || number > most) fail("is not " + range);
  return number;
}

std::uint64_t CheckedJson::unsignedInteger() const {
  // The parser stores integers without a minus sign as unsigned, so -1 and 1.0 both fail here.
  if (!value_->is_number_unsigned()) fail("is not an integer from 0 to 18446744073709551615");
  return value_->get<std::uint64_t>();
}

double CheckedJson::number(double least, double most) const {
  if (!value_->is_number()) fail("is not a number");
  const auto number = value_->get<double>();
  // NaN compares false with both bounds, so only the finiteness test would stop it.
  if (!std::isfinite(number) || number < least || number > most) {
    fail("is not a number from " + nlohmann::json(least).dump() + " to " +
         nlohmann::json(most).dump());
  }
  return number;
}

bool CheckedJson::boolean() const {
  if (!value_->is_boolean()) fail("is not true or false");
  return value_->get<bool>();
}

std::string CheckedJson::text() const {
  if (!value_->is_string()) fail("is not a string");
  return value_->get<std::string>();
}

}  // namespace turtles::lab
