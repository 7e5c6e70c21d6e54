#include "json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/failure.hpp"

namespace turtles {
namespace {

using namespace std::string_literals;

// A compact picture of a tree that shows every node's kind: i7, f2.5, s"x", null, true,
// [a,b], {"k":v}. Bytes outside printable ASCII in strings show as \xNN.
std::string describe(JsonValue node) {
  switch (node.kind()) {
    case JsonKind::JNull:
      return "null";
    case JsonKind::JBool:
      return node.boolean() ? "true" : "false";
    case JsonKind::JInt:
      return "i"s + std::to_string(node.integer());
    case JsonKind::JFloat: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "f%g", node.number());
      return buffer;
    }
    case JsonKind::JString: {
      std::string out = "s\"";
      for (const char c : node.text()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
          out += buffer;
        } else {
          out += c;
        }
      }
      return out + "\"";
    }
    case JsonKind::JArray: {
      std::string out = "[";
      for (const JsonValue element : node.elements()) {
        if (out.size() > 1) out += ",";
        out += describe(element);
      }
      return out + "]";
    }
    case JsonKind::JObject: {
      std::string out = "{";
      for (const JsonMember member : node.members()) {
        if (out.size() > 1) out += ",";
        out += '"';
        out += member.key;
        out += "\":" + describe(member.value);
      }
      return out + "}";
    }
  }
  return "?";
}

// The keys that the tests ask parseJsonFields for.
constexpr std::string_view kFields[] = {"a", "c", "k", "size"};

// The message of the JsonParsingError that parsing `text` raises, or a note that none came.
// Keeping only some fields must not change the error, so both parsers must agree.
std::string parseError(const std::string& text) {
  const auto errorOf = [&](const auto& parse) -> std::string {
    try {
      parse();
    } catch (const Failure& failure) {
      if (failure.kind() != FailureKind::JsonParsingError) {
        return "wrong kind: " + std::string(failureKindName(failure.kind()));
      }
      return failure.message();
    }
    return "no failure";
  };
  std::string full = errorOf([&] { parseJson(text, "input"); });
  const std::string fields = errorOf([&] { parseJsonFields(text, "input", kFields); });
  if (fields != full) return "parseJson: " + full + ", parseJsonFields: " + fields;
  return full;
}

// What parseJsonFields must keep of a fully parsed tree: a non-object alone, an object's last
// member of each key in `keys` in the order of first appearance; arrays and objects among them
// without their content.
std::string fieldsOf(JsonValue full, std::span<const std::string_view> keys) {
  const auto shallow = [](JsonValue value) -> std::string {
    if (value.kind() == JsonKind::JArray) return "[]";
    if (value.kind() == JsonKind::JObject) return "{}";
    return describe(value);
  };
  if (full.kind() != JsonKind::JObject) return shallow(full);
  std::vector<std::string_view> order;
  for (const JsonMember member : full.members()) {
    const bool asked = std::find(keys.begin(), keys.end(), member.key) != keys.end();
    if (asked && std::find(order.begin(), order.end(), member.key) == order.end()) {
      order.push_back(member.key);
    }
  }
  std::string out = "{";
  for (const std::string_view key : order) {
    if (out.size() > 1) out += ",";
    out += '"';
    out += key;
    out += "\":" + shallow(*full.find(key));
  }
  return out + "}";
}

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(JsonTest, AcceptedSyntaxYieldsTheExpectedTree) {
  struct Case {
    std::string text;
    std::string tree;
  };
  const Case kCases[] = {
      // Scalars at the top level, and every kind.
      {"null", "null"},
      {"true", "true"},
      {" false ", "false"},
      {"42", "i42"},
      {"\"x\"", "s\"x\""},
      {"[true,false,null]", "[true,false,null]"},
      // White space of every sort, comments wherever white space may stand.
      {" \t\r\n{ \"a\" :\t1 }\r\n", "{\"a\":i1}"},
      {"/*c*/{/*c*/\"a\"/*c*/:/*c*/1/*c*/}/*c*/", "{\"a\":i1}"},
      {"// head\n[1, // one\n2]// tail without line end", "[i1,i2]"},
      {"[1,/* spans\nlines */2]", "[i1,i2]"},
      {"/**/[/***/]/* ** / */", "[]"},
      // A block comment never closed runs to the end of the text.
      {"{} /* open", "{}"},
      {"[1]/*\n*", "[i1]"},
      {"[1//c\r,2]", "[i1,i2]"},
      // Trailing commas and empty containers.
      {"[1,2,]", "[i1,i2]"},
      {"{\"a\":1,}", "{\"a\":i1}"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[[],{},[[]]]", "[[],{},[[]]]"},
      // A byte-order mark at the very start.
      {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":i1}"},
      // Duplicate keys are all kept, in order.
      {"{\"a\":1,\"a\":2}", "{\"a\":i1,\"a\":i2}"},
      // Numbers: leading zeros, the int64 limits, literals beyond them, floats of every form.
      {"[007, -0012, 0, -0]", "[i7,i-12,i0,i0]"},
      {"9223372036854775807", "i9223372036854775807"},
      {"-9223372036854775808", "i-9223372036854775808"},
      {"9223372036854775808", "s\"9223372036854775808\""},
      {"-9223372036854775809", "s\"-9223372036854775809\""},
      {"99999999999999999999", "s\"99999999999999999999\""},
      {"[10.0, 1e3, 1E+3, 25e-1, -0.5, 00.5e01]", "[f10,f1000,f1000,f2.5,f-0.5,f5]"},
      // Strings: every escape, \u in both cases, surrogate pairs, raw high bytes kept.
      {R"("\"\\\/\b\f\n\r\t")", R"(s""\/\x08\x0C\x0A\x0D\x09")"},
      {R"("\u0041\u00e9\u00E9\u20ac")", R"(s"A\xC3\xA9\xC3\xA9\xE2\x82\xAC")"},
      {R"("\ud83d\ude00")", R"(s"\xF0\x9F\x98\x80")"},
      {R"("\u0000")", R"(s"\x00")"},
      {"\"\xFF\xFE // not a comment\"", R"(s"\xFF\xFE // not a comment")"},
      // Raw control bytes between the quotes are kept, line breaks too.
      {"\"a\tb\x01\x1B\0\""s, R"(s"a\x09b\x01\x1B\x00")"},
      {"[\"a\nb\r\nc\rd\"]", R"([s"a\x0Ab\x0D\x0Ac\x0Dd"])"},
      // A surrogate without its partner keeps the three-byte form of its code point.
      {R"("\ud800")", R"(s"\xED\xA0\x80")"},
      {R"("\udc00")", R"(s"\xED\xB0\x80")"},
      {R"("\ud800\u0041")", R"(s"\xED\xA0\x80A")"},
      {R"("\ud800\ud800")", R"(s"\xED\xA0\x80\xED\xA0\x80")"},
      {R"("\udc00\ud800")", R"(s"\xED\xB0\x80\xED\xA0\x80")"},
      {R"("\ud800\ud800\udc00")", R"(s"\xED\xA0\x80\xF0\x90\x80\x80")"},
      {"\"\"", "s\"\""},
      // Nesting.
      {R"({"a": [1, {"b": null}, [true, 2.5]], "c": {}})",
       R"({"a":[i1,{"b":null},[true,f2.5]],"c":{}})"},
  };
  for (const Case& c : kCases) {
    const JsonDocument full = parseJson(c.text, "input");
    EXPECT_EQ(describe(full.root()), c.tree) << c.text;
    EXPECT_EQ(describe(parseJsonFields(c.text, "input", kFields).root()),
              fieldsOf(full.root(), kFields))
        << c.text;
  }
}

TEST(JsonTest, FindTakesTheLastOccurrenceOfAKey) {
  const JsonDocument document = parseJson(R"({"a": 1, "b": 2, "a": 3})", "input");
  const JsonValue object = document.root();
  ASSERT_TRUE(object.find("a").has_value());
  EXPECT_EQ(object.find("a")->integer(), 3);
  ASSERT_TRUE(object.find("b").has_value());
  EXPECT_EQ(object.find("b")->integer(), 2);
  EXPECT_FALSE(object.find("A").has_value());
  EXPECT_FALSE(object.find("").has_value());
  EXPECT_FALSE(parseJson(R"([{"a": 1}])", "input").root().find("a").has_value());
}

TEST(JsonTest, KindNames) {
  struct Case {
    JsonKind kind;
    std::string name;
  };
  const Case kCases[] = {
      {JsonKind::JNull, "JNull"},   {JsonKind::JBool, "JBool"},     {JsonKind::JInt, "JInt"},
      {JsonKind::JFloat, "JFloat"}, {JsonKind::JString, "JString"}, {JsonKind::JObject, "JObject"},
      {JsonKind::JArray, "JArray"},
  };
  for (const Case& c : kCases) EXPECT_EQ(jsonKindName(c.kind), c.name);
}

TEST(JsonTest, SyntaxErrorsNameWhatWasExpectedAndWhere) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case kCases[] = {
      // A value expected: end of text, a structural token, or no token at all.
      {"", "input(1, 0) Error: { expected"},
      {"   ", "input(1, 3) Error: { expected"},
      {"}", "input(1, 1) Error: { expected"},
      {"]", "input(1, 1) Error: { expected"},
      {":", "input(1, 1) Error: { expected"},
      {",", "input(1, 1) Error: { expected"},
      {"[", "input(1, 1) Error: { expected"},
      {"[1,,]", "input(1, 4) Error: { expected"},
      {"[,]", "input(1, 2) Error: { expected"},
      {"{\"a\":}", "input(1, 6) Error: { expected"},
      {"{\"a\":", "input(1, 5) Error: { expected"},
      // Names other than the three literals are scanned whole and refused.
      {"tru", "input(1, 3) Error: { expected"},
      {"True", "input(1, 4) Error: { expected"},
      {"nullx", "input(1, 5) Error: { expected"},
      {"[_a1 ]", "input(1, 4) Error: { expected"},
      // Single bytes that start no token.
      {"+1", "input(1, 1) Error: { expected"},
      {"#", "input(1, 1) Error: { expected"},
      {"\0"s, "input(1, 1) Error: { expected"},
      {"\x80", "input(1, 1) Error: { expected"},
      {"[.5]", "input(1, 2) Error: { expected"},
      {"/", "input(1, 1) Error: { expected"},
      {"[/]", "input(1, 2) Error: { expected"},
      // Malformed numbers end after the whole scanned run.
      {"-", "input(1, 1) Error: { expected"},
      {"-x", "input(1, 1) Error: { expected"},
      {"1.", "input(1, 2) Error: { expected"},
      {"1.e3", "input(1, 4) Error: { expected"},
      {"-.5", "input(1, 3) Error: { expected"},
      {"1e", "input(1, 2) Error: { expected"},
      {"[1e+]", "input(1, 4) Error: { expected"},
      {"[1.5.3]", "input(1, 5) Error: ] expected"},
      // Bad strings: unterminated, bad escapes.
      {"\"abc", "input(1, 4) Error: { expected"},
      {"\"a\nb", "input(2, 1) Error: { expected"},
      {R"("\x")", "input(1, 3) Error: { expected"},
      {"\"\\", "input(1, 2) Error: { expected"},
      {R"("\u12G4")", "input(1, 6) Error: { expected"},
      {R"("\u12")", "input(1, 6) Error: { expected"},
      {R"("\ud800\u12")", "input(1, 12) Error: { expected"},
      // Unterminated block comments run to the end of the text.
      {"/* x", "input(1, 4) Error: { expected"},
      {"/*/", "input(1, 3) Error: { expected"},
      {"/*\nab", "input(2, 2) Error: { expected"},
      // Objects: keys, colons, separators.
      {"{", "input(1, 1) Error: string literal as key expected"},
      {"{size: 10}", "input(1, 5) Error: string literal as key expected"},
      {"{1: 2}", "input(1, 2) Error: string literal as key expected"},
      {"{\"a\":1,,}", "input(1, 8) Error: string literal as key expected"},
      {"{\"a\"", "input(1, 4) Error: : expected"},
      {"{\"size\" 10}", "input(1, 10) Error: : expected"},
      {"{\"a\",1}", "input(1, 5) Error: : expected"},
      {"{\"a\":1", "input(1, 6) Error: } expected"},
      {"{\"a\":1]", "input(1, 7) Error: } expected"},
      {"{\"size\": 10 \"lifetime\": 5}", "input(1, 22) Error: } expected"},
      // Arrays.
      {"[1", "input(1, 2) Error: ] expected"},
      {"[1 2]", "input(1, 4) Error: ] expected"},
      {"[1}", "input(1, 3) Error: ] expected"},
      // Anything after the top-level value.
      {"{} x", "input(1, 4) Error: EOF expected"},
      {"{}}", "input(1, 3) Error: EOF expected"},
      {"1 2", "input(1, 3) Error: EOF expected"},
      {"[] []", "input(1, 4) Error: EOF expected"},
      {"{} /* x */ 1", "input(1, 12) Error: EOF expected"},
      // Lines: LF, CR LF and CR each end one line; LF CR is two.
      {"{\n\"a\" 1}", "input(2, 5) Error: : expected"},
      {"{\r\n\"a\":1,\r\n x}", "input(3, 2) Error: string literal as key expected"},
      {"[1,\r2\r3]", "input(3, 1) Error: ] expected"},
      {"\r\n", "input(2, 0) Error: { expected"},
      {"\n\r", "input(3, 0) Error: { expected"},
      {"// c\r}", "input(2, 1) Error: { expected"},
      {"/* a\n b */ ]", "input(2, 7) Error: { expected"},
      {"[1,\n\"ab", "input(2, 3) Error: { expected"},
      {"{\"a\nb\": 1, \"size\" 10}", "input(2, 16) Error: : expected"},
      {"[\"a\r\n\rb\", ]]", "input(3, 6) Error: EOF expected"},
      // The byte-order mark is skipped, but its three bytes count in the column.
      {"\xEF\xBB\xBF", "input(1, 3) Error: { expected"},
      {"\xEF\xBB\xBF x", "input(1, 5) Error: { expected"},
      {"\xEF\xBB\xBF{\"size\" 10}", "input(1, 13) Error: : expected"},
      {"\xEF\xBB\xBF\n}", "input(2, 1) Error: { expected"},
      {" \xEF\xBB\xBF", "input(1, 2) Error: { expected"},
  };
  for (const Case& c : kCases) EXPECT_EQ(parseError(c.text), c.message) << c.text;
}

TEST(JsonTest, NestingStopsJustPastDepthOneThousand) {
  const std::string arrays_ok = repeat("[", 1001) + repeat("]", 1001);
  const JsonDocument document = parseJson(arrays_ok, "input");
  int depth = 0;
  for (JsonValue n = document.root(); !n.elements().empty(); n = *n.elements().begin()) ++depth;
  EXPECT_EQ(depth, 1000);

  const std::string objects_ok = repeat("{\"a\":", 1000) + "{}" + repeat("}", 1000);
  EXPECT_EQ(parseJson(objects_ok, "input").root().kind(), JsonKind::JObject);

  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  const Case kCases[] = {
      {"1002 arrays", repeat("[", 1002) + repeat("]", 1002), "input(1, 1002) Error: ] expected"},
      {"1002 objects", repeat("{\"a\":", 1001) + "{}" + repeat("}", 1001),
       "input(1, 5006) Error: } expected"},
      {"object inside deep arrays", repeat("[", 1001) + "{}" + repeat("]", 1001),
       "input(1, 1002) Error: } expected"},
      {"10 MB of [", std::string(10 << 20, '['), "input(1, 1002) Error: ] expected"},
  };
  for (const Case& c : kCases) EXPECT_EQ(parseError(c.text), c.message) << c.name;
}

TEST(JsonTest, FieldsKeepTheLastValueOfEachKeyAskedForAndNothingElse) {
  struct Case {
    std::string text;
    std::string kept;  // asked for "a", "c", "k" and "size"
  };
  const Case kCases[] = {
      {R"({"a":1,"b":[1,2],"a":"x","c":{"a":2}})", R"({"a":s"x","c":{}})"},
      {R"({"b":1,"zz":{"a":1},"y":[{"c":2}]})", "{}"},
      {R"({"k":2,"a":1,"k":3})", R"({"k":i3,"a":i1})"},
      // A value that is no object is kept alone.
      {R"([{"a":1},2])", "[]"},
      {R"("text")", R"(s"text")"},
      {"-5", "i-5"},
      {"null", "null"},
      // Keys match byte for byte, after their escapes are decoded.
      {R"({"A":1,"aa":2,"a ":3,"":4,"siz":5,"sizes":6,"sizeXYZ":7})", "{}"},
      {R"({"\u0061":1,"\u0073ize":2,"si\u007Ae":3})", R"({"a":i1,"size":i3})"},
      {R"({"size\u0000":1,"size":2})", R"({"size":i2})"},
      // Every kind of value is kept, the text of an integer beyond int64 as a string.
      {R"({"a":99999999999999999999,"c":1.5,"k":true,"size":null})",
       R"({"a":s"99999999999999999999","c":f1.5,"k":true,"size":null})"},
      {R"({"a":"","c":[],"k":{}})", R"({"a":s"","c":[],"k":{}})"},
      // A later value replaces an earlier one of any kind.
      {R"({"a":"x","a":1,"c":2,"c":"y","c":"zz","k":[1],"k":"w","k":false})",
       R"({"a":i1,"c":s"zz","k":false})"},
  };
  for (const Case& c : kCases) {
    const JsonDocument document = parseJsonFields(c.text, "input", kFields);
    EXPECT_EQ(describe(document.root()), c.kept) << c.text;
  }
}

// The other keys of the top-level object come whole (however long, past the longest key asked
// for), decoded, each once, in the order in which they first appear; nested keys are not
// top-level ones, and what is kept is what the plain call keeps.
TEST(JsonTest, FieldsListTheOtherTopLevelKeysEachOnce) {
  struct Case {
    std::string text;
    std::vector<std::string> other;
  };
  const std::string long_key(300, 'k');
  const Case kCases[] = {
      {R"({"a":1,"b":[1,2],"a":"x","c":{"d":2},"b":3,"e":null})", {"b", "e"}},
      {R"({"sizes":1,"siz":2,"\u0073ize":3,"s\u0069zes":4})", {"sizes", "siz"}},
      {"{\"" + long_key + "\":1,\"a\":2}", {long_key}},
      {R"({"a":1,"c":2})", {}},
      {R"([{"b":1}])", {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> other;
    const JsonDocument document = parseJsonFields(c.text, "input", kFields, other);
    EXPECT_EQ(other, c.other) << c.text;
    EXPECT_EQ(describe(document.root()), describe(parseJsonFields(c.text, "input", kFields).root()))
        << c.text;
  }
}

TEST(JsonTest, FieldsHoldOnlyWhatTheyKeepAndAValueTakesTwoWords) {
  // Ignored members of every kind, and the earlier occurrences of a kept key, leave nothing.
  const std::string big(1 << 20, 'x');
  std::string text = "{\"ignored\": [" + repeat("0,", 1 << 20) + "0], \"" + big + "\": \"" + big +
                     "\", \"deep\": " + repeat("[", 1000) + repeat("]", 1000);
  for (int i = 0; i < 1000; ++i) {
    text += ", \"a\": \"" + std::string(1000, 'y') + "\", \"c\": [" + repeat("1,", 100) + "2]";
  }
  text += ", \"a\": 1}";
  const JsonDocument fields = parseJsonFields(text, "input", kFields);
  EXPECT_EQ(describe(fields.root()), R"({"a":i1,"c":[]})");
  EXPECT_LT(fields.heldBytes(), 1024U);

  // A kept string is held once, at its size.
  const JsonDocument kept = parseJsonFields("{\"a\": \"" + big + "\"}", "input", kFields);
  ASSERT_EQ(kept.root().find("a")->text(), big);
  EXPECT_GE(kept.heldBytes(), big.size());
  EXPECT_LT(kept.heldBytes(), big.size() + 1024);

  // A whole tree takes two words a value, strings aside, with at most as much again spare.
  constexpr std::size_t kValues = 100000;
  const JsonDocument full = parseJson("[" + repeat("0,", kValues) + "[]]", "input");
  EXPECT_LE(full.heldBytes(), 2 * std::size_t{16} * (kValues + 2));
  std::size_t count = 0;
  for (const JsonValue element : full.root().elements()) count += element.integer() == 0;
  EXPECT_EQ(count, kValues + 1);
}

}  // namespace
}  // namespace turtles
