#include "json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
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

const JsonNode* JsonNode::find(std::string_view key) const {
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    if (member->key == key) return &member->value;
  }
  return nullptr;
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

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Splits the text into tokens. Every line break counts, also one inside a string or a comment;
// columns count bytes from the start of the line, so a byte-order mark counts in line 1.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  std::int64_t line() const { return line_; }
  std::int64_t column() const { return static_cast<std::int64_t>(pos_ - line_start_); }

  // The payload of the last String or BigInt token.
  std::string& text() { return value_text_; }
  std::int64_t integer() const { return integer_; }
  double number() const { return number_; }

  Token next() {
    skipBlank();
    if (pos_ == text_.size()) return Token::End;
    const char c = text_[pos_];
    if (c == '"') return lexString();
    if (c == '-' || isDigit(c)) return lexNumber();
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
  // is one invalid token.
  Token lexNumber() {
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
    const std::string_view literal = text_.substr(start, pos_ - start);
    if (is_float) {
      number_ = std::strtod(std::string(literal).c_str(), nullptr);
      return Token::Float;
    }
    const auto [end, error] =
        std::from_chars(literal.data(), literal.data() + literal.size(), integer_);
    if (error == std::errc()) return Token::Int;
    value_text_.assign(literal);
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

  // Reads the escape after a backslash into value_text_; false when it is bad, with the text
  // consumed up to just after the point where it went wrong.
  bool lexEscape() {
    if (pos_ == text_.size()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        value_text_ += c;
        return true;
      case 'b':
        value_text_ += '\b';
        return true;
      case 'f':
        value_text_ += '\f';
        return true;
      case 'n':
        value_text_ += '\n';
        return true;
      case 'r':
        value_text_ += '\r';
        return true;
      case 't':
        value_text_ += '\t';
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
    appendUtf8(value_text_, code);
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

  Token lexString() {
    ++pos_;
    value_text_.clear();
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return Token::String;
      }
      if (c == '\n' || c == '\r') {
        // Raw bytes are kept as they stand; a line break still ends a line.
        const std::size_t start = pos_;
        skipLineBreak();
        value_text_.append(text_.substr(start, pos_ - start));
      } else if (c == '\\') {
        ++pos_;
        if (!lexEscape()) return Token::Invalid;
      } else {
        value_text_ += c;
        ++pos_;
      }
    }
    return Token::Invalid;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_start_ = 0;
  std::int64_t line_ = 1;
  std::string value_text_;
  std::int64_t integer_ = 0;
  double number_ = 0.0;
};

// Recursive descent over the lexer, one token of lookahead in token_. Recursion is bounded by
// kMaxJsonDepth, and each level's frame is small.
class Parser {
 public:
  Parser(std::string_view text, std::string_view name) : lexer_(text), name_(name) {}

  JsonNode parseDocument() {
    advance();
    JsonNode root = parseValue(0);
    if (token_ != Token::End) fail("EOF");
    return root;
  }

 private:
  void advance() { token_ = lexer_.next(); }

  // The lexer stands just after the token in token_, which is where the error is reported.
  [[noreturn]] void fail(std::string_view expected) const {
    raise(FailureKind::JsonParsingError, std::string(name_) + "(" + std::to_string(lexer_.line()) +
                                             ", " + std::to_string(lexer_.column()) +
                                             ") Error: " + std::string(expected) + " expected");
  }

  // Parses the value starting at token_ and leaves token_ at the token after it.
  JsonNode parseValue(int depth) {
    JsonNode node;
    switch (token_) {
      case Token::LeftBrace:
        if (depth > kMaxJsonDepth) fail("}");
        node.kind = JsonKind::JObject;
        parseMembers(node, depth);
        return node;
      case Token::LeftBracket:
        if (depth > kMaxJsonDepth) fail("]");
        node.kind = JsonKind::JArray;
        parseElements(node, depth);
        return node;
      case Token::String:
      case Token::BigInt:  // an integer outside int64 keeps its text, as a string
        node.kind = JsonKind::JString;
        node.text = std::move(lexer_.text());
        break;
      case Token::Int:
        node.kind = JsonKind::JInt;
        node.integer = lexer_.integer();
        break;
      case Token::Float:
        node.kind = JsonKind::JFloat;
        node.number = lexer_.number();
        break;
      case Token::True:
      case Token::False:
        node.kind = JsonKind::JBool;
        node.boolean = token_ == Token::True;
        break;
      case Token::Null:
        break;
      default:
        fail("{");
    }
    advance();
    return node;
  }

  // A comma before the closing brace is accepted: after a comma, "}" closes as it would after "{".
  void parseMembers(JsonNode& object, int depth) {
    advance();
    while (token_ != Token::RightBrace) {
      if (token_ != Token::String) fail("string literal as key");
      std::string key = std::move(lexer_.text());
      advance();
      if (token_ != Token::Colon) fail(":");
      advance();
      JsonNode value = parseValue(depth + 1);
      object.members.push_back({std::move(key), std::move(value)});
      if (token_ == Token::Comma) {
        advance();
      } else if (token_ != Token::RightBrace) {
        fail("}");
      }
    }
    advance();
  }

  void parseElements(JsonNode& array, int depth) {
    advance();
    while (token_ != Token::RightBracket) {
      array.elements.push_back(parseValue(depth + 1));
      if (token_ == Token::Comma) {
        advance();
      } else if (token_ != Token::RightBracket) {
        fail("]");
      }
    }
    advance();
  }

  Lexer lexer_;
  std::string_view name_;
  Token token_ = Token::End;
};

}  // namespace

JsonNode parseJson(std::string_view text, std::string_view name) {
  return Parser(text, name).parseDocument();
}

}  // namespace turtles
