#include "json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <utility>

#include "runtime/failure.hpp"

namespace turtles {

std::string_view jsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::JNull:
      return "JNull";
    case JsonKind::JBool:
      return "JBool";
    case JsonKind::JInt:
      return "JInt";
    case JsonKind::JFloat:
      return "JFloat";
    case JsonKind::JString:
      return "JString";
    case JsonKind::JObject:
      return "JObject";
    case JsonKind::JArray:
      return "JArray";
  }
  return "JNull";
}

JsonKind JsonValue::kind() const {
  return document_->nodes_[index_].kind;
}

bool JsonValue::boolean() const {
  return document_->nodes_[index_].boolean;
}

std::int64_t JsonValue::integer() const {
  const JsonDocument::Node& node = document_->nodes_[index_];
  return node.kind == JsonKind::JInt ? static_cast<std::int64_t>(node.payload) : 0;
}

double JsonValue::number() const {
  const JsonDocument::Node& node = document_->nodes_[index_];
  return node.kind == JsonKind::JFloat ? std::bit_cast<double>(node.payload) : 0.0;
}

std::string_view JsonValue::text() const {
  const JsonDocument::Node& node = document_->nodes_[index_];
  if (node.kind != JsonKind::JString) return {};
  return document_->strings_[node.payload];
}

JsonChildren<JsonValue> JsonValue::elements() const {
  const std::size_t end = kind() == JsonKind::JArray ? document_->after(index_) : index_ + 1;
  return {document_, index_ + 1, end};
}

JsonChildren<JsonMember> JsonValue::members() const {
  const std::size_t end = kind() == JsonKind::JObject ? document_->after(index_) : index_ + 1;
  return {document_, index_ + 1, end};
}

std::optional<JsonValue> JsonValue::find(std::string_view key) const {
  std::optional<JsonValue> found;
  for (const JsonMember member : members()) {
    if (member.key == key) found = member.value;
  }
  return found;
}

std::size_t JsonDocument::after(std::size_t index) const {
  const Node& node = nodes_[index];
  const bool container = node.kind == JsonKind::JObject || node.kind == JsonKind::JArray;
  return index + 1 + (container ? static_cast<std::size_t>(node.payload) : 0);
}

std::size_t JsonDocument::heldBytes() const {
  std::size_t bytes = nodes_.capacity() * sizeof(Node) + strings_.capacity() * sizeof(std::string);
  for (const std::string& text : strings_) {
    // A short string lives inside its own object; only a longer one has a buffer of its own.
    const auto object = reinterpret_cast<std::uintptr_t>(&text);
    const auto buffer = reinterpret_cast<std::uintptr_t>(text.data());
    // The object's own bytes are meant here, not the string's length.
    const std::size_t objectBytes = sizeof(std::string);
    if (buffer < object || buffer >= object + objectBytes) bytes += text.capacity() + 1;
  }
  return bytes;
}

namespace {

enum class Token {
  End,
  LeftBrace,
  RightBrace,
  LeftBracket,
  RightBracket,
  Colon,
  Comma,
  String,
  Int,
  Float,
  BigInt,  // an integer literal outside int64, kept as its text
  True,
  False,
  Null,
  Invalid,
};

// What the lexer does with the payload of a string or a number it meets: only checks it, keeps
// the first bytes of a string that may be one of the keys sought, or keeps it whole.
enum class Use { Check, Key, Keep };

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isNamePart(char c) {
  return isNameStart(c) || isDigit(c);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the bytes of a decoded string go: counted always, kept in `out` up to `limit` of them.
struct Sink {
  std::string* out = nullptr;
  std::size_t limit = 0;
  std::size_t length = 0;

  void put(char c) {
    if (out != nullptr && length < limit) *out += c;
    ++length;
  }
};

void appendUtf8(Sink& out, std::uint32_t code) {
  if (code < 0x80) {
    out.put(static_cast<char>(code));
  } else if (code < 0x800) {
    out.put(static_cast<char>(0xC0 | (code >> 6)));
    out.put(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.put(static_cast<char>(0xE0 | (code >> 12)));
    out.put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.put(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.put(static_cast<char>(0xF0 | (code >> 18)));
    out.put(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.put(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Splits the text into tokens. Every line break counts, also one inside a string or a comment;
// columns count bytes from the start of the line, so a byte-order mark counts in line 1.
class Lexer {
 public:
  // `key_limit` is how many bytes of a string read as Use::Key are kept.
  Lexer(std::string_view text, std::size_t key_limit) : text_(text), key_limit_(key_limit) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  std::int64_t line() const { return line_; }
  std::int64_t column() const { return static_cast<std::int64_t>(pos_ - line_start_); }

  // The payload of the last String or BigInt token, as its Use kept it.
  std::string& text() { return value_text_; }
  std::int64_t integer() const { return integer_; }
  double number() const { return number_; }

  Token next(Use use) {
    skipBlank();
    if (pos_ == text_.size()) return Token::End;
    const char c = text_[pos_];
    if (c == '"') return lexString(use);
    if (c == '-' || isDigit(c)) return lexNumber(use);
    if (isNameStart(c)) return lexName();
    ++pos_;
    switch (c) {
      case '{':
        return Token::LeftBrace;
      case '}':
        return Token::RightBrace;
      case '[':
        return Token::LeftBracket;
      case ']':
        return Token::RightBracket;
      case ':':
        return Token::Colon;
      case ',':
        return Token::Comma;
      default:
        return Token::Invalid;
    }
  }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // Consumes a line break at pos_, if any; a CR LF pair is one break.
  bool skipLineBreak() {
    if (at('\n')) {
      ++pos_;
    } else if (at('\r')) {
      ++pos_;
      if (at('\n')) ++pos_;
    } else {
      return false;
    }
    ++line_;
    line_start_ = pos_;
    return true;
  }

  // Skips white space and comments. A block comment that is never closed runs to the end of the
  // text.
  void skipBlank() {
    for (;;) {
      // Most tokens follow no blank at all.
      if (pos_ < text_.size() && text_[pos_] > ' ' && text_[pos_] != '/') return;
      if (at(' ') || at('\t')) {
        ++pos_;
        continue;
      }
      if (skipLineBreak()) continue;
      const std::string_view rest = text_.substr(pos_);
      if (rest.starts_with("//")) {
        while (pos_ < text_.size() && !at('\n') && !at('\r')) ++pos_;
      } else if (rest.starts_with("/*")) {
        pos_ += 2;
        while (pos_ < text_.size() && !text_.substr(pos_).starts_with("*/")) {
          if (!skipLineBreak()) ++pos_;
        }
        pos_ = std::min(pos_ + 2, text_.size());
      } else {
        return;
      }
    }
  }

  Token lexName() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isNamePart(text_[pos_])) ++pos_;
    const std::string_view name = text_.substr(start, pos_ - start);
    if (name == "true") return Token::True;
    if (name == "false") return Token::False;
    if (name == "null") return Token::Null;
    return Token::Invalid;
  }

  std::size_t skipDigits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    return pos_ - start;
  }

  // Scans the longest run that looks like a number, then judges it whole, so a malformed number
  // is one invalid token. A number that is only checked is not converted.
  Token lexNumber(Use use) {
    const std::size_t start = pos_;
    if (at('-')) ++pos_;
    bool valid = skipDigits() > 0;
    bool is_float = false;
    if (at('.')) {
      ++pos_;
      is_float = true;
      valid = skipDigits() > 0 && valid;
    }
    if (at('e') || at('E')) {
      ++pos_;
      is_float = true;
      if (at('+') || at('-')) ++pos_;
      valid = skipDigits() > 0 && valid;
    }
    if (!valid) return Token::Invalid;
    if (use == Use::Check) return is_float ? Token::Float : Token::Int;
    const std::string_view literal = text_.substr(start, pos_ - start);
    if (is_float) {
      number_ = std::strtod(std::string(literal).c_str(), nullptr);
      return Token::Float;
    }
    const auto [end, error] =
        std::from_chars(literal.data(), literal.data() + literal.size(), integer_);
    if (error == std::errc()) return Token::Int;
    value_text_ = std::string(literal);
    return Token::BigInt;
  }

  // Reads four hex digits after "\u"; false (with the offending byte consumed) if one is not.
  bool lexHex4(std::uint32_t& code) {
    code = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ == text_.size()) return false;
      const int digit = hexValue(text_[pos_++]);
      if (digit < 0) return false;
      code = code << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // Decodes the escape after a backslash into `out`; false when it is bad, with the text
  // consumed up to just after the point where it went wrong.
  bool lexEscape(Sink& out) {
    if (pos_ == text_.size()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.put(c);
        return true;
      case 'b':
        out.put('\b');
        return true;
      case 'f':
        out.put('\f');
        return true;
      case 'n':
        out.put('\n');
        return true;
      case 'r':
        out.put('\r');
        return true;
      case 't':
        out.put('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code;
    if (!lexHex4(code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) code = joinLowSurrogate(code);
    // A surrogate without its partner is kept as the three-byte form of its code point.
    appendUtf8(out, code);
    return true;
  }

  // The code point of a high surrogate and the low surrogate escape that follows it, consumed;
  // the high surrogate alone, with nothing consumed, when no low one follows.
  std::uint32_t joinLowSurrogate(std::uint32_t high) {
    const std::size_t escape = pos_;
    std::uint32_t low;
    if (text_.substr(pos_).starts_with("\\u")) {
      pos_ += 2;
      if (lexHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
      }
    }
    pos_ = escape;
    return high;
  }

  // Decodes the string that starts at pos_ into `out`; false when it is bad or never closed.
  bool scanString(Sink& out) {
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\n' || c == '\r') {
        // Raw bytes are kept as they stand; a line break still ends a line.
        const std::size_t start = pos_;
        skipLineBreak();
        for (std::size_t k = start; k < pos_; ++k) out.put(text_[k]);
      } else if (c == '\\') {
        ++pos_;
        if (!lexEscape(out)) return false;
      } else {
        out.put(c);
        ++pos_;
      }
    }
    return false;
  }

  Token lexString(Use use) {
    const std::size_t start = pos_;
    const std::int64_t line = line_;
    const std::size_t line_start = line_start_;
    value_text_.clear();
    Sink sink;
    if (use == Use::Key) sink = {&value_text_, key_limit_};
    if (!scanString(sink)) return Token::Invalid;
    if (use == Use::Keep) {
      // The first pass measured the string; the second decodes it into a string of just that
      // size, so a kept string is held once and without room to spare.
      pos_ = start;
      line_ = line;
      line_start_ = line_start;
      value_text_ = std::string();
      value_text_.reserve(sink.length);
      Sink out{&value_text_, sink.length};
      scanString(out);
    }
    return Token::String;
  }

  std::string_view text_;
  std::size_t key_limit_;
  std::size_t pos_ = 0;
  std::size_t line_start_ = 0;
  std::int64_t line_ = 1;
  std::string value_text_;
  std::int64_t integer_ = 0;
  double number_ = 0.0;
};

std::size_t longestKey(std::span<const std::string_view> keys) {
  std::size_t longest = 0;
  for (const std::string_view key : keys) longest = std::max(longest, key.size());
  return longest;
}

}  // namespace

// Recursive descent over the lexer, one token of lookahead in token_. Recursion is bounded by
// kMaxJsonDepth, and each level's frame is small. Every value is parsed and checked the same way
// whether it is kept or not, so what is kept never changes an error.
class JsonParser {
 public:
  // With `pick_fields`, the top-level object keeps only the members named by `fields`; with
  // `other_keys` too, the keys of its other members go there, whole, each once.
  JsonParser(std::string_view text, std::string_view name, std::span<const std::string_view> fields,
             bool pick_fields, std::vector<std::string>* other_keys = nullptr)
      : lexer_(text, other_keys != nullptr ? std::string::npos : longestKey(fields) + 1),
        name_(name),
        fields_(fields),
        pick_fields_(pick_fields),
        field_value_(fields.size(), kNone),
        other_keys_(other_keys) {}

  JsonDocument parseDocument() {
    if (pick_fields_) {
      document_.nodes_.reserve(1 + 2 * fields_.size());
      document_.strings_.reserve(2 * fields_.size());
    }
    const Keep keep = pick_fields_ ? Keep::Value : Keep::Tree;
    advance(use(keep));
    parseValue(0, keep);
    if (token_ != Token::End) fail("EOF");
    return std::move(document_);
  }

 private:
  using Node = JsonDocument::Node;

  // What of a value goes into the document: nothing, the value without its content (a container
  // keeps only its kind), or the value with all of its content.
  enum class Keep { Nothing, Value, Tree };

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  static Use use(Keep keep) { return keep == Keep::Nothing ? Use::Check : Use::Keep; }

  void advance(Use use) { token_ = lexer_.next(use); }

  // The lexer stands just after the token in token_, which is where the error is reported.
  [[noreturn]] void fail(std::string_view expected) const {
    raise(FailureKind::JsonParsingError, std::string(name_) + "(" + std::to_string(lexer_.line()) +
                                             ", " + std::to_string(lexer_.column()) +
                                             ") Error: " + std::string(expected) + " expected");
  }

  void emit(JsonKind kind, std::uint64_t payload = 0, bool boolean = false) {
    document_.nodes_.push_back({kind, boolean, payload});
  }

  void emitString() {
    emit(JsonKind::JString, document_.strings_.size());
    document_.strings_.push_back(std::move(lexer_.text()));
  }

  // Parses the value starting at token_ and leaves token_ at the token after it, which after
  // any value is never a string to keep.
  void parseValue(int depth, Keep keep) {
    const bool kept = keep != Keep::Nothing;
    switch (token_) {
      case Token::LeftBrace:
      case Token::LeftBracket: {
        const bool object = token_ == Token::LeftBrace;
        if (depth > kMaxJsonDepth) fail(object ? "}" : "]");
        const std::size_t at = document_.nodes_.size();
        if (kept) emit(object ? JsonKind::JObject : JsonKind::JArray);
        const Keep content = keep == Keep::Tree ? Keep::Tree : Keep::Nothing;
        if (object) {
          parseMembers(depth, content);
        } else {
          parseElements(depth, content);
        }
        if (kept) document_.nodes_[at].payload = document_.nodes_.size() - at - 1;
        return;
      }
      case Token::String:
      case Token::BigInt:  // an integer outside int64 keeps its text, as a string
        if (kept) emitString();
        break;
      case Token::Int:
        if (kept) emit(JsonKind::JInt, static_cast<std::uint64_t>(lexer_.integer()));
        break;
      case Token::Float:
        if (kept) emit(JsonKind::JFloat, std::bit_cast<std::uint64_t>(lexer_.number()));
        break;
      case Token::True:
      case Token::False:
        if (kept) emit(JsonKind::JBool, 0, token_ == Token::True);
        break;
      case Token::Null:
        if (kept) emit(JsonKind::JNull);
        break;
      default:
        fail("{");
    }
    advance(Use::Check);
  }

  // The index in fields_ of `key`, or kNone.
  std::size_t fieldOf(std::string_view key) const {
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if (fields_[k] == key) return k;
    }
    return kNone;
  }

  // Moves the value just parsed (one node, and its string if it has one) into the place of
  // field k, after its key; the value an earlier occurrence left there is freed.
  void keepField(std::size_t k) {
    std::vector<Node>& nodes = document_.nodes_;
    std::vector<std::string>& strings = document_.strings_;
    Node value = nodes.back();
    nodes.pop_back();
    std::string text;
    if (value.kind == JsonKind::JString) {
      text = std::move(strings.back());
      strings.pop_back();
    }
    if (field_value_[k] == kNone) {
      emit(JsonKind::JString, strings.size());
      strings.emplace_back(fields_[k]);
      field_value_[k] = nodes.size();
      emit(JsonKind::JNull);
      strings.emplace_back();
    }
    const std::size_t string_index = nodes[field_value_[k] - 1].payload + 1;
    if (value.kind == JsonKind::JString) value.payload = string_index;
    strings[string_index].swap(text);
    nodes[field_value_[k]] = value;
  }

  // A comma before the closing brace is accepted: after a comma, "}" closes as it would after "{".
  void parseMembers(int depth, Keep keep) {
    const bool pick = pick_fields_ && depth == 0;
    const Use key_use = pick ? Use::Key : use(keep);
    advance(key_use);
    while (token_ != Token::RightBrace) {
      if (token_ != Token::String) fail("string literal as key");
      Keep value_keep = keep;
      std::size_t field = kNone;
      if (pick) {
        field = fieldOf(lexer_.text());
        if (field != kNone) {
          value_keep = Keep::Value;
        } else if (other_keys_ != nullptr && other_seen_.insert(lexer_.text()).second) {
          other_keys_->push_back(lexer_.text());
        }
      } else if (keep == Keep::Tree) {
        emitString();
      }
      advance(Use::Check);
      if (token_ != Token::Colon) fail(":");
      advance(use(value_keep));
      parseValue(depth + 1, value_keep);
      if (field != kNone) keepField(field);
      if (token_ == Token::Comma) {
        advance(key_use);
      } else if (token_ != Token::RightBrace) {
        fail("}");
      }
    }
    advance(Use::Check);
  }

  void parseElements(int depth, Keep keep) {
    advance(use(keep));
    while (token_ != Token::RightBracket) {
      parseValue(depth + 1, keep);
      if (token_ == Token::Comma) {
        advance(use(keep));
      } else if (token_ != Token::RightBracket) {
        fail("]");
      }
    }
    advance(Use::Check);
  }

  Lexer lexer_;
  std::string_view name_;
  std::span<const std::string_view> fields_;
  bool pick_fields_;
  std::vector<std::size_t> field_value_;  // the index of each field's value node, or kNone
  std::vector<std::string>* other_keys_;
  std::unordered_set<std::string> other_seen_;
  JsonDocument document_;
  Token token_ = Token::End;
};

JsonDocument parseJson(std::string_view text, std::string_view name) {
  return JsonParser(text, name, {}, false).parseDocument();
}

JsonDocument parseJsonFields(std::string_view text, std::string_view name,
                             std::span<const std::string_view> keys) {
  return JsonParser(text, name, keys, true).parseDocument();
}

JsonDocument parseJsonFields(std::string_view text, std::string_view name,
                             std::span<const std::string_view> keys,
                             std::vector<std::string>& other_keys) {
  return JsonParser(text, name, keys, true, &other_keys).parseDocument();
}

}  // namespace turtles
