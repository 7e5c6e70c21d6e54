// Walk storage: the kept paths of turtles and the blocks a long walk is recorded in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "turtle_type.hpp"

namespace turtles {

// Storage for the paths of turtles. A path is kept in storage at most an eighth larger than it
// needs (or a few entries more), so that recycled turtles do not hoard memory; storage of the wrong
// size is exchanged for a fitting one from a few buffers that earlier walks left, and only when
// none fits is new storage allocated.
class PathPool {
 public:
  // The few entries: 512 bytes, so that the short walks of small configurations fit the storage
  // of most earlier walks.
  static constexpr std::size_t kFewEntries = 128;
  static constexpr std::size_t kMostBuffers = 32;

  // A pool of at most `most_buffers` (at least one) buffers: no more than the turtles that give
  // them up, so that a small population with long walks does not pay for many.
  explicit PathPool(std::size_t most_buffers = kMostBuffers)
      : most_buffers_(std::clamp<std::size_t>(most_buffers, 1, kMostBuffers)) {}

  // Stores the path of `length` entries in `kept`.
  void keep(std::vector<PathCoordinate>& kept, const PathCoordinate* path, std::size_t length);

  // The entries that the pool's buffers can hold, all together.
  std::size_t heldEntries() const { return held_entries_; }

 private:
  static bool fits(std::size_t capacity, std::size_t length);
  // Gives `kept` storage that fits `length` entries, its old storage going to the pool.
  void exchange(std::vector<PathCoordinate>& kept, std::size_t length);

  std::size_t most_buffers_;
  std::vector<std::vector<PathCoordinate>> buffers_;
  std::vector<std::size_t> capacities_;  // of buffers_, side by side for the search
  std::size_t next_victim_ = 0;
  std::size_t held_entries_ = 0;
};

// The entries of a block of a run's path scratch: the most that a run's scratch starts with, and
// the size of every further block of a longer walk.
inline constexpr std::size_t kBlockEntries = std::size_t{1} << 16;
inline constexpr std::size_t kBlockBytes = kBlockEntries * sizeof(PathCoordinate);

// A block of kBlockEntries path entries in pages mapped from the system for it alone, so that the
// pages go back to the system the moment the block goes, whatever the allocator would keep.
class PathBlock {
 public:
  PathBlock();
  ~PathBlock();
  PathBlock(PathBlock&& other) noexcept;
  PathBlock& operator=(PathBlock&& other) noexcept;
  PathBlock(const PathBlock&) = delete;
  PathBlock& operator=(const PathBlock&) = delete;

  PathCoordinate* data() const { return entries_; }

 private:
  PathCoordinate* entries_;
};

// The walk that `first` and `more` hold, every block full but the last, which holds `last_fill`
// entries, gathered into `kept` in exactly the space it needs; the blocks go as they are copied.
void gatherWalk(std::vector<PathCoordinate>& kept, const std::vector<PathCoordinate>& first,
                std::vector<PathBlock>& more, std::size_t last_fill);

}  // namespace turtles
