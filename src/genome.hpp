// Genome: the words of a turtle's program, each kept in 16 bits when the word width allows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace turtles {

// A genome's words, every one below 2^bits for its word width `bits`. Words of up to 16 bits are
// kept as std::uint16_t, which halves what a population's genomes take; wider ones as
// std::uint32_t. The storage is chosen when the genome is made for a word width. Code that reads
// a word now and then takes it as std::uint32_t; the loops over a whole genome (the run, the
// draws, mutation, the refill) are templates on the word type, which visit() or data<Word>()
// chooses once per genome, not once per word.
class Genome {
 public:
  // The widest words kept in 16 bits.
  static constexpr std::int64_t kNarrowBits = 16;

  // Whether words of width `bits` are kept in 16 bits.
  static constexpr bool narrowFor(std::int64_t bits) { return bits <= kNarrowBits; }

  // The bytes that one word of width `bits` takes.
  static constexpr std::size_t bytesPerWord(std::int64_t bits) {
    return narrowFor(bits) ? sizeof(std::uint16_t) : sizeof(std::uint32_t);
  }

  // No words, kept in 32 bits.
  Genome() = default;

  // The words `words` of width `bits` (1 … 32); raises RangeDefect for a word of 2^bits or more.
  Genome(std::int64_t bits, const std::vector<std::uint32_t>& words);

  // Makes the genome `length` words of width `bits`, their values left unspecified; storage of
  // the same word type keeps its capacity.
  void resize(std::int64_t bits, std::size_t length);

  // The number of words.
  std::size_t size() const {
    return std::visit([](const auto& words) { return words.size(); }, words_);
  }

  // Whether the words are kept in 16 bits.
  bool narrow() const { return std::holds_alternative<Narrow>(words_); }

  // Word k, which must exist.
  std::uint32_t operator[](std::size_t k) const {
    return std::visit([k](const auto& words) -> std::uint32_t { return words[k]; }, words_);
  }

  // Word k; raises IndexDefect when there is none.
  std::uint32_t at(std::size_t k) const;

  // The words, as 32-bit values.
  std::vector<std::uint32_t> words() const;

  // Equal words in equal number, whatever their storage.
  friend bool operator==(const Genome& a, const Genome& b);

  // Calls f with the words as a std::span of std::uint16_t or std::uint32_t, and returns what it
  // returns, which must be the same type for both.
  template <typename F>
  decltype(auto) visit(F&& f) {
    return std::visit([&f](auto& words) -> decltype(auto) { return f(std::span(words)); }, words_);
  }
  template <typename F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&f](const auto& words) -> decltype(auto) { return f(std::span(words)); },
                      words_);
  }

  // The words as Word, which must be their storage type; raises Defect otherwise.
  template <typename Word>
  Word* data() {
    return checked<Word>(std::get_if<std::vector<Word>>(&words_))->data();
  }
  template <typename Word>
  const Word* data() const {
    return checked<Word>(std::get_if<std::vector<Word>>(&words_))->data();
  }

 private:
  using Wide = std::vector<std::uint32_t>;
  using Narrow = std::vector<std::uint16_t>;

  template <typename Word, typename Words>
  static Words* checked(Words* words) {
    if (words == nullptr) [[unlikely]]
      raiseOtherWordType(sizeof(Word));
    return words;
  }
  [[noreturn]] static void raiseOtherWordType(std::size_t asked_bytes);

  std::variant<Wide, Narrow> words_;
};

}  // namespace turtles
