// JSON that came from a file which may hold anything (a checkpoint from a colleague, a cluster's
// scratch space, a disk that failed): every read checks the kind and the range it needs, and a
// value that fails raises ValueError naming the file and the field, never a library's exception
// and never a number cast out of its range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace turtles::lab {

// Nesting beyond this is refused when the text is parsed: nothing this program writes goes deeper
// than a few levels, and a deeper document would only cost stack and time.
inline constexpr int kMaxJsonDepth = 32;

// Parses JSON `text` no deeper than kMaxJsonDepth; raises ValueError "<what> is not JSON" or
// "<what> nests deeper than …".
nlohmann::json parseBoundedJson(std::string_view text, const std::string& what);

class CheckedJson {
 public:
  // `where` names the document in messages, as "run.ckpt's resume".
  CheckedJson(const nlohmann::json& value, std::string where)
      : value_(&value), where_(std::move(where)) {}

  // A member of an object, which must be there; an element of an array, which must be there.
  CheckedJson operator[](const char* key) const;
  CheckedJson operator[](std::size_t index) const;
  // Whether an object has the member.
  bool has(const char* key) const;

  // The length of an array.
  std::size_t size() const;
  std::int64_t integer(std::int64_t least = std::numeric_limits<std::int64_t>::min(),
                       std::int64_t most = std::numeric_limits<std::int64_t>::max()) const;
  std::uint64_t unsignedInteger() const;
  double number(double least, double most) const;
  bool boolean() const;
  std::string text() const;
  // The value itself once its kind is known: an array or an object to go through.
  const nlohmann::json& array() const;
  const nlohmann::json& value() const { return *value_; }

  [[noreturn]] void fail(const std::string& what) const;

 private:
  CheckedJson(const nlohmann::json& value, std::string where, std::string field)
      : value_(&value), where_(std::move(where)), field_(std::move(field)) {}

  const nlohmann::json* value_;
  std::string where_;
  std::string field_;  // the path to the value, as outputs[1].length
};

}  // namespace turtles::lab
