// The JSON reader: a tree of nodes and a parser whose syntax errors name a line and a column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace turtles {

// The seven kinds of node; their names appear in kind messages.
enum class JsonKind { JNull, JBool, JInt, JFloat, JString, JObject, JArray };

// The printed name of a kind, e.g. "JString".
std::string_view jsonKindName(JsonKind kind);

struct JsonMember;

// One value. Only the field that belongs to `kind` is meaningful.
struct JsonNode {
  JsonKind kind = JsonKind::JNull;
  bool boolean = false;             // JBool
  std::int64_t integer = 0;         // JInt
  double number = 0.0;              // JFloat
  std::string text;                 // JString; also an integer literal outside int64
  std::vector<JsonNode> elements;   // JArray
  std::vector<JsonMember> members;  // JObject, in text order, duplicate keys kept

  // The value of the last member named `key`; null when absent or when this is no object.
  const JsonNode* find(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  JsonNode value;
};

// Nesting deeper than this (the top-level value being at depth 0) is a syntax error.
inline constexpr int kMaxJsonDepth = 1000;

// Parses `text` as one value followed only by white space and comments. A syntax error raises
// JsonParsingError "<name>(<line>, <column>) Error: <what> expected".
JsonNode parseJson(std::string_view text, std::string_view name);

}  // namespace turtles
