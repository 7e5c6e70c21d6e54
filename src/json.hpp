// The JSON reader: a compact tree of values and a parser whose syntax errors name a line and a
// column. A reader of a few top-level fields asks for those alone, and every other part of the
// text is checked for syntax but not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace turtles {

// The seven kinds of value; their names appear in kind messages.
enum class JsonKind { JNull, JBool, JInt, JFloat, JString, JObject, JArray };

// The printed name of a kind, e.g. "JString".
std::string_view jsonKindName(JsonKind kind);

class JsonDocument;
class JsonValue;
struct JsonMember;

// The elements of an array (Item = JsonValue) or the members of an object (Item = JsonMember),
// walked in text order.
template <typename Item>
class JsonChildren {
 public:
  class iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    Item operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    friend class JsonChildren;
    iterator(const JsonDocument* document, std::size_t index)
        : document_(document), index_(index) {}
    const JsonDocument* document_ = nullptr;
    std::size_t index_ = 0;
  };

  iterator begin() const { return {document_, first_}; }
  iterator end() const { return {document_, end_}; }
  bool empty() const { return first_ == end_; }

 private:
  friend class JsonValue;
  JsonChildren(const JsonDocument* document, std::size_t first, std::size_t end)
      : document_(document), first_(first), end_(end) {}
  const JsonDocument* document_;
  std::size_t first_;
  std::size_t end_;
};

// One value of a document: a handle of two words, valid while its document lives. Only the
// accessor that belongs to `kind()` is meaningful; the others give 0, false or nothing.
class JsonValue {
 public:
  JsonKind kind() const;
  bool boolean() const;                      // JBool
  std::int64_t integer() const;              // JInt
  double number() const;                     // JFloat
  std::string_view text() const;             // JString; also an integer literal outside int64
  JsonChildren<JsonValue> elements() const;  // JArray
  JsonChildren<JsonMember> members() const;  // JObject, in text order, duplicate keys kept

  // The value of the last member named `key`; nothing when absent or when this is no object.
  std::optional<JsonValue> find(std::string_view key) const;

 private:
  friend class JsonDocument;
  template <typename>
  friend class JsonChildren;
  JsonValue(const JsonDocument* document, std::size_t index) : document_(document), index_(index) {}
  const JsonDocument* document_;
  std::size_t index_;
};

struct JsonMember {
  std::string_view key;
  JsonValue value;
};

// The values of one text, held in one array of nodes of two words each (a container is followed
// by its content, an object member by its key) and one string per string value or key.
class JsonDocument {
 public:
  JsonValue root() const { return {this, 0}; }

  // The bytes that the document holds on the heap.
  std::size_t heldBytes() const;

 private:
  friend class JsonValue;
  friend class JsonParser;
  template <typename>
  friend class JsonChildren;

  struct Node {
    JsonKind kind = JsonKind::JNull;
    bool boolean = false;
    // JInt: the integer's bits; JFloat: the double's bits; JString: the index in strings_;
    // JObject, JArray: the number of nodes of the content.
    std::uint64_t payload = 0;
  };

  // The index of the node just past the value at `index` and its content.
  std::size_t after(std::size_t index) const;

  std::vector<Node> nodes_;
  std::vector<std::string> strings_;
};

template <typename Item>
Item JsonChildren<Item>::iterator::operator*() const {
  if constexpr (std::is_same_v<Item, JsonMember>) {
    return {JsonValue(document_, index_).text(), JsonValue(document_, index_ + 1)};
  } else {
    return JsonValue(document_, index_);
  }
}

template <typename Item>
typename JsonChildren<Item>::iterator& JsonChildren<Item>::iterator::operator++() {
  index_ = document_->after(index_);
  if constexpr (std::is_same_v<Item, JsonMember>) index_ = document_->after(index_);
  return *this;
}

// Nesting deeper than this (the top-level value being at depth 0) is a syntax error.
inline constexpr int kMaxJsonDepth = 1000;

// Parses `text` as one value followed only by white space and comments, and keeps all of it. A
// syntax error raises JsonParsingError "<name>(<line>, <column>) Error: <what> expected".
JsonDocument parseJson(std::string_view text, std::string_view name);

// Parses and checks `text` exactly as parseJson does, with the same errors, but keeps only the
// top-level value's kind and, when it is an object, the last member named by each of `keys`: its
// key and its value, whose content, if it is an array or an object, is checked and dropped. The
// members kept stand in the order in which their keys first appear.
JsonDocument parseJsonFields(std::string_view text, std::string_view name,
                             std::span<const std::string_view> keys);

// The same, and the keys of the top-level object's other members into `other_keys`, whole, each
// once, in the order in which they first appear: for a tool that tells of keys it ignores.
JsonDocument parseJsonFields(std::string_view text, std::string_view name,
                             std::span<const std::string_view> keys,
                             std::vector<std::string>& other_keys);

// The most bytes that parseJsonFields holds beyond the text for each byte of it: the strings it
// keeps, each allocated to its size, never twice. A constant few hundred bytes come on top.
inline constexpr std::size_t kJsonFieldsBytesPerTextByte = 1;

}  // namespace turtles
