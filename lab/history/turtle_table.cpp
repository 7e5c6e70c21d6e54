#include "history/turtle_table.hpp"

#include <bit>

namespace turtles::lab {

std::uint64_t mixBits(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::size_t quarterFullSize(std::size_t entries) {
  return std::bit_ceil(4 * entries + 1);
}

void TurtleTable::reset(std::size_t population) {
  const std::size_t size = quarterFullSize(population);
  slots_.assign(size, Entry{});
  mask_ = size - 1;
}

std::size_t TurtleTable::slotOf(const Turtle* turtle) const {
  return static_cast<std::size_t>(mixBits(reinterpret_cast<std::uintptr_t>(turtle))) & mask_;
}

const TurtleTable::Entry* TurtleTable::find(const Turtle* turtle) const {
  if (slots_.empty()) return nullptr;
  for (std::size_t slot = slotOf(turtle);; slot = (slot + 1) & mask_) {
    if (slots_[slot].turtle == turtle) return &slots_[slot];
    if (slots_[slot].turtle == nullptr) return nullptr;
  }
}

void TurtleTable::insert(const Turtle* turtle, std::uint64_t value) {
  std::size_t slot = slotOf(turtle);
  while (slots_[slot].turtle != nullptr && slots_[slot].turtle != turtle) slot = (slot + 1) & mask_;
  slots_[slot] = Entry{turtle, value};
}

void TurtleTable::erase(const Turtle* turtle) {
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

}  // namespace turtles::lab
