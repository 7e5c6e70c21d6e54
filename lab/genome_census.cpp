#include "genome_census.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

namespace turtles::lab {

namespace {

// The finaliser of MurmurHash3: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

constexpr std::size_t kLanes = 4;
constexpr std::array<std::uint32_t, 2 * kLanes> kKeys{0x9e3779b9U, 0x85ebca6bU, 0xc2b2ae35U,
                                                      0x27d4eb2fU, 0x165667b1U, 0xd3a2646cU,
                                                      0xfd7046c5U, 0xb55a4f09U};
constexpr std::uint32_t kBlockStep = 0x61c88647U;

}  // namespace

std::uint64_t genomeHash(const std::vector<std::uint32_t>& words) {
  // Each lane takes two words per block: their product under position-dependent keys, which
  // compilers turn into vector multiplies, plus the words themselves, so that no pair of words
  // is lost to a zero product.
  std::array<std::uint64_t, kLanes> acc{1, 2, 3, 4};
  const std::size_t n = words.size();
  const std::uint32_t* w = words.data();
  std::size_t i = 0;
  std::uint32_t block_key = 0;
  for (; i + 2 * kLanes <= n; i += 2 * kLanes, block_key += kBlockStep) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const std::uint32_t a = w[i + 2 * lane];
      const std::uint32_t b = w[i + 2 * lane + 1];
      acc[lane] += static_cast<std::uint64_t>(a ^ (kKeys[2 * lane] + block_key)) *
                       static_cast<std::uint64_t>(b ^ (kKeys[2 * lane + 1] + block_key)) +
                   (static_cast<std::uint64_t>(a) << 32 | b);
    }
  }
  std::uint64_t h = mix(n);
  for (; i < n; ++i) h = mix(h ^ w[i]) + i;
  for (const std::uint64_t lane : acc) h = mix(h ^ mix(lane));
  return h;
}

void GenomeCensus::HashTable::reset(std::size_t population) {
  const std::size_t size = std::bit_ceil(2 * population + 1);
  slots_.assign(size, Entry{});
  mask_ = size - 1;
}

std::size_t GenomeCensus::HashTable::slotOf(const Turtle* turtle) const {
  return static_cast<std::size_t>(mix(reinterpret_cast<std::uintptr_t>(turtle))) & mask_;
}

const GenomeCensus::Entry* GenomeCensus::HashTable::find(const Turtle* turtle) const {
  if (slots_.empty()) return nullptr;
  for (std::size_t slot = slotOf(turtle);; slot = (slot + 1) & mask_) {
    if (slots_[slot].turtle == turtle) return &slots_[slot];
    if (slots_[slot].turtle == nullptr) return nullptr;
  }
}

void GenomeCensus::HashTable::insert(const Turtle* turtle, std::uint64_t hash) {
  std::size_t slot = slotOf(turtle);
  while (slots_[slot].turtle != nullptr && slots_[slot].turtle != turtle) slot = (slot + 1) & mask_;
  slots_[slot] = Entry{turtle, hash};
}

void GenomeCensus::HashTable::erase(const Turtle* turtle) {
  if (slots_.empty()) return;
  std::size_t slot = slotOf(turtle);
  while (slots_[slot].turtle != turtle) {
    if (slots_[slot].turtle == nullptr) return;
    slot = (slot + 1) & mask_;
  }
  // Backward shift: later entries of the same probe run move into the hole, so that no lookup
  // stops early at it.
  std::size_t hole = slot;
  for (std::size_t next = (hole + 1) & mask_; slots_[next].turtle != nullptr;
       next = (next + 1) & mask_) {
    const std::size_t home = slotOf(slots_[next].turtle);
    // The entry may fill the hole unless its home lies cyclically in (hole, next].
    const bool home_after_hole = ((next - home) & mask_) < ((next - hole) & mask_);
    if (home_after_hole) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = Entry{};
}

void GenomeCensus::forgetChildren(const Population& turtles, std::size_t survivors) {
  for (std::size_t k = survivors; k < turtles.size(); ++k) known_.erase(turtles[k].get());
}

std::int64_t GenomeCensus::distinctGenomes(const Population& turtles) {
  next_.reset(turtles.size());
  const std::size_t size = std::bit_ceil(2 * turtles.size() + 1);
  seen_.assign(size, 0);
  const std::size_t mask = size - 1;
  std::int64_t distinct = 0;
  for (const TurtleRef& turtle : turtles) {
    const Entry* known = known_.find(turtle.get());
    // 0 marks a free slot, so a genome that hashes to 0 counts as one that hashes to 1.
    const std::uint64_t h = known != nullptr
                                ? known->hash
                                : std::max<std::uint64_t>(genomeHash(turtle->instructions), 1);
    next_.insert(turtle.get(), h);
    for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
      if (seen_[slot] == h) break;
      if (seen_[slot] == 0) {
        seen_[slot] = h;
        ++distinct;
        break;
      }
    }
  }
  std::swap(known_, next_);
  return distinct;
}

}  // namespace turtles::lab
