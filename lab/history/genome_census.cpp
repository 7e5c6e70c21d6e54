#include "history/genome_census.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "lanes.hpp"

namespace turtles::lab {

namespace {

// The accumulation of xxHash's XXH3: per 64-bit lane, the product of the halves of the input
// under a secret plus the input itself on the neighbouring lane; the accumulators are scrambled
// after every block, so that a word's position counts. Two lanes at a time.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kSecretWords = 32;          // 64-bit secret words, one per pair in a block
constexpr std::size_t kStripe = 2 * kLanes;       // 32-bit words per stripe
constexpr std::size_t kBlock = 2 * kSecretWords;  // 32-bit words per block
constexpr std::uint64_t kPrime32 = 0x9E3779B1U;

constexpr std::uint64_t splitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

constexpr std::array<std::uint64_t, kSecretWords + kLanes> kSecret = [] {
  std::array<std::uint64_t, kSecretWords + kLanes> secret{};
  std::uint64_t state = 0x7475727465;
  for (std::uint64_t& word : secret) word = splitMix(state);
  return secret;
}();

// One stripe: eight 64-bit values, each two words of the genome, under the secret from `key`.
inline void accumulate(std::array<std::uint64_t, kLanes>& acc, const std::uint32_t* w,
                       std::size_t key) {
  // The two words of a lane as one little-endian value; the hash is of this machine's run only.
  for (std::size_t lane = 0; lane < kLanes; lane += 2) {
    const U64x2 value = U64x2::load(w + 2 * lane);
    const U64x2 keyed = value ^ U64x2::load(kSecret.data() + key + lane);
    const U64x2 sum =
        U64x2::load(acc.data() + lane) + (productOfLow32(keyed, keyed >> 32) + swapped(value));
    sum.store(acc.data() + lane);
  }
}

}  // namespace

std::uint64_t genomeHash(std::span<const std::uint32_t> words) {
  std::array<std::uint64_t, kLanes> acc{1, 2, 3, 4, 5, 6, 7, 8};
  const std::size_t n = words.size();
  const std::uint32_t* w = words.data();
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t stripe = 0; stripe < kBlock; stripe += kStripe) {
      accumulate(acc, w + i + stripe, stripe / 2);
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      acc[lane] = (acc[lane] ^ (acc[lane] >> 47) ^ kSecret[kSecretWords + lane]) * kPrime32;
    }
  }
  for (; i + kStripe <= n; i += kStripe) accumulate(acc, w + i, (i % kBlock) / 2);
  std::uint64_t h = mixBits(n);
  for (; i < n; ++i) h = mixBits(h ^ w[i]) + i;
  for (const std::uint64_t lane : acc) h = mixBits(h ^ lane);
  return h;
}

std::uint64_t genomeHash(const Genome& genome, std::vector<std::uint32_t>& wide_words) {
  // 16-bit words are hashed as the 32-bit words they stand for.
  return genome.visit([&wide_words]<typename Word>(std::span<const Word> words) {
    if constexpr (std::is_same_v<Word, std::uint32_t>) {
      return genomeHash(words);
    } else {
      wide_words.assign(words.begin(), words.end());
      return genomeHash(wide_words);
    }
  });
}

std::uint64_t GenomeCensus::hashOf(const Genome& genome) {
  return genomeHash(genome, wide_words_);
}

void GenomeCensus::forgetChildren(const Population& turtles, std::size_t survivors) {
  for (std::size_t k = survivors; k < turtles.size(); ++k) known_.erase(turtles[k].get());
}

void GenomeCensus::forgetGenome(const Turtle& turtle) {
  known_.erase(&turtle);
}

std::int64_t GenomeCensus::distinctGenomes(const Population& turtles) {
  // The hashes it keeps first, then the new genomes', all together, so that a hasher may share
  // them out.
  hashes_.resize(turtles.size());
  unknown_.clear();
  unknown_at_.clear();
  for (std::size_t k = 0; k < turtles.size(); ++k) {
    const TurtleTable::Entry* known = known_.find(turtles[k].get());
    if (known != nullptr) {
      hashes_[k] = known->value;
    } else {
      unknown_.push_back(&turtles[k]->instructions);
      unknown_at_.push_back(k);
    }
  }
  unknown_hashes_.resize(unknown_.size());
  if (hasher_ != nullptr) {
    hasher_->hashAll(unknown_, unknown_hashes_);
  } else {
    for (std::size_t u = 0; u < unknown_.size(); ++u) unknown_hashes_[u] = hashOf(*unknown_[u]);
  }
  // 0 marks a free slot, so a genome that hashes to 0 counts as one that hashes to 1.
  for (std::size_t u = 0; u < unknown_.size(); ++u) {
    hashes_[unknown_at_[u]] = std::max<std::uint64_t>(unknown_hashes_[u], 1);
  }
  next_.reset(turtles.size());
  const std::size_t size = quarterFullSize(turtles.size());
  seen_.assign(size, 0);
  copies_.clear();
  if (count_copies_) copies_at_.resize(size);
  const std::size_t mask = size - 1;
  std::int64_t distinct = 0;
  for (std::size_t k = 0; k < turtles.size(); ++k) {
    const std::uint64_t h = hashes_[k];
    next_.insert(turtles[k].get(), h);
    for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
      if (seen_[slot] == h) {
        if (count_copies_) ++copies_[copies_at_[slot]];
        break;
      }
      if (seen_[slot] == 0) {
        seen_[slot] = h;
        ++distinct;
        if (count_copies_) {
          copies_at_[slot] = static_cast<std::uint32_t>(copies_.size());
          copies_.push_back(1);
        }
        break;
      }
    }
  }
  std::swap(known_, next_);
  return distinct;
}

std::vector<std::uint64_t> GenomeCensus::keptHashes(const Population& turtles) const {
  std::vector<std::uint64_t> hashes;
  hashes.reserve(turtles.size());
  for (const TurtleRef& turtle : turtles) {
    const TurtleTable::Entry* known = known_.find(turtle.get());
    hashes.push_back(known != nullptr ? known->value : 0);
  }
  return hashes;
}

void GenomeCensus::restoreHashes(const Population& turtles, std::span<const std::uint64_t> hashes) {
  known_.reset(turtles.size());
  for (std::size_t k = 0; k < turtles.size() && k < hashes.size(); ++k) {
    if (hashes[k] != 0) known_.insert(turtles[k].get(), hashes[k]);
  }
}

}  // namespace turtles::lab
