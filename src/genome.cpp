/*
 * Resizing picks the 16-bit or 32-bit vector from the word width; construction, export and
 * comparison then visit whichever one is held.
 */
#include "genome.hpp"

#include <algorithm>
#include <string>

#include "runtime/failure.hpp"

namespace turtles {

Genome::Genome(std::int64_t bits, const std::vector<std::uint32_t>& words) {
  // The 64-bit one keeps the shift defined at width 32, where the limit is 4294967295.
  const auto largest =
      static_cast<std::int64_t>((std::uint64_t{1} << checkedRange(bits, 1, 32)) - 1);
  // Must precede the copy, which would silently cut an oversized word to 16 bits.
  for (const std::uint32_t word : words) checkedRange(word, 0, largest);
  resize(bits, words.size());
  visit([&words](auto stored) { std::copy(words.begin(), words.end(), stored.begin()); });
}

void Genome::resize(std::int64_t bits, std::size_t length) {
  // Going from width 12 to 16 keeps the vector; 16 to 17 replaces it, dropping its words.
  if (narrowFor(bits) != narrow()) {
    if (narrowFor(bits)) {
      words_.emplace<Narrow>();
    } else {
      words_.emplace<Wide>();
    }
  }
  std::visit([length](auto& words) { words.resize(length); }, words_);
}

std::uint32_t Genome::at(std::size_t k) const {
  return (*this)[checkedIndex(static_cast<std::int64_t>(k), size())];
}

std::vector<std::uint32_t> Genome::words() const {
  return visit([](auto words) { return std::vector<std::uint32_t>(words.begin(), words.end()); });
}

bool operator==(const Genome& a, const Genome& b) {
  return a.visit([&b](auto x) {
    return b.visit([x](auto y) {
      // With both ends given, genomes of different lengths compare unequal without reading past
      // the shorter.
      return std::equal(x.data(), x.data() + x.size(), y.data(), y.data() + y.size());
    });
  });
}

void Genome::raiseOtherWordType(std::size_t asked_bytes) {
  raise(FailureKind::Defect, "a genome was read as words of " + std::to_string(asked_bytes * 8) +
                                 " bits, which is not how it keeps them.");
}

}  // namespace turtles
