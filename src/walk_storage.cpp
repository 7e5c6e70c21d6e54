#include "walk_storage.hpp"

#include <sys/mman.h>

#include <utility>

#include "runtime/failure.hpp"
#include "runtime/memory.hpp"

namespace turtles {

bool PathPool::fits(std::size_t capacity, std::size_t length) {
  return capacity >= length && capacity <= length + length / 8 + kFewEntries;
}

void PathPool::keep(std::vector<PathCoordinate>& kept, const PathCoordinate* path,
                    std::size_t length) {
  if (!fits(kept.capacity(), length)) exchange(kept, length);
  kept.assign(path, path + length);
}

void PathPool::exchange(std::vector<PathCoordinate>& kept, std::size_t length) {
  const std::size_t count = buffers_.size();
  std::size_t found = count;
  for (std::size_t k = 0; k < count; ++k) {
    if (fits(capacities_[k], length)) {
      found = k;
      break;
    }
  }
  if (found < count) {
    kept.swap(buffers_[found]);
    buffers_[found].clear();
    held_entries_ += buffers_[found].capacity() - capacities_[found];
    capacities_[found] = buffers_[found].capacity();
    if (capacities_[found] == 0) {
      buffers_[found].swap(buffers_.back());
      capacities_[found] = capacities_.back();
      buffers_.pop_back();
      capacities_.pop_back();
    }
    return;
  }
  std::vector<PathCoordinate> fresh;
  fresh.reserve(length);
  kept.swap(fresh);
  if (fresh.capacity() == 0) return;
  // The old storage waits for a walk of its size; when the pool is full it takes the place of
  // the entry after the last one replaced.
  fresh.clear();
  held_entries_ += fresh.capacity();
  if (count < most_buffers_) {
    buffers_.push_back(std::move(fresh));
    capacities_.push_back(buffers_.back().capacity());
    return;
  }
  next_victim_ = (next_victim_ + 1) % count;
  held_entries_ -= capacities_[next_victim_];
  buffers_[next_victim_].swap(fresh);
  capacities_[next_victim_] = buffers_[next_victim_].capacity();
}

PathBlock::PathBlock() {
  void* pages =
      ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) outOfMemory();
  entries_ = static_cast<PathCoordinate*>(pages);
}

PathBlock::~PathBlock() {
  if (entries_ != nullptr) ::munmap(entries_, kBlockBytes);
}

PathBlock::PathBlock(PathBlock&& other) noexcept
    : entries_(std::exchange(other.entries_, nullptr)) {}

PathBlock& PathBlock::operator=(PathBlock&& other) noexcept {
  std::swap(entries_, other.entries_);
  return *this;
}

// Each block goes as soon as it is copied, and the new storage's pages are touched only as they
// are filled, so that the walk takes little more than its own size even while it is moved.
void gatherWalk(std::vector<PathCoordinate>& kept, const std::vector<PathCoordinate>& first,
                std::vector<PathBlock>& more, std::size_t last_fill) {
  std::vector<PathCoordinate>().swap(kept);
  const std::size_t length = first.size() + (more.size() - 1) * kBlockEntries + last_fill;
  std::vector<PathCoordinate> walk;
  walk.reserve(length);
  walk.insert(walk.end(), first.begin(), first.end());
  for (std::size_t k = 0; k < more.size(); ++k) {
    const std::size_t fill = k + 1 == more.size() ? last_fill : kBlockEntries;
    const PathCoordinate* block = more[k].data();
    walk.insert(walk.end(), block, block + fill);
    PathBlock gone = std::move(more[k]);
  }
  more.clear();
  kept.swap(walk);
}

}  // namespace turtles
