// The undo log of a run: the genome words that a run overwrote, kept so that the genome can be
// put back as the run found it when the run ends, in scratch space that the runner keeps from run
// to run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace turtles {

// Puts back, last first, the words that the log entries from `first` to `end` overwrote.
template <typename Word>
inline void undoEntries(Word* words, const std::uint64_t* first, const std::uint64_t* end) {
  while (end != first) {
    --end;
    words[*end >> 32] = static_cast<Word>(static_cast<std::uint32_t>(*end));
  }
}

// Where a log goes on after it was full: its next entry and its end.
struct LogRoom {
  std::uint64_t* next;
  std::uint64_t* end;
};

// Room in a full log: the log doubles while it holds fewer entries than the genome has words.
// Past that, the genome as the run found it goes to `original`, once (an empty `original` says
// that it is not there yet: a genome is never empty), and the log starts over.
template <typename Word>
[[gnu::noinline]] inline LogRoom makeRoom(std::vector<std::uint64_t>& log,
                                          std::vector<std::uint32_t>& original, const Word* genome,
                                          std::size_t genome_length, const std::uint64_t* next) {
  const auto used = static_cast<std::size_t>(next - log.data());
  if (used < genome_length) {
    log.resize(std::min(log.size() * 2, genome_length));
    return {log.data() + used, log.data() + log.size()};
  }
  if (original.empty()) {
    original.assign(genome, genome + genome_length);
    undoEntries(original.data(), log.data(), next);
  }
  return {log.data(), log.data() + log.size()};
}

// The undo log of a run, a write position in the runner's scratch array kept in registers: the
// words that the run overwrote, each an index in the high half and the old word in the low half,
// so that the genome can be put back when the run ends. The log grows to no more entries than the
// genome has words (or than the scratch starts with, when that is more). A run that writes more
// often than that puts the logged words back into a copy of the genome, once, which gives the
// genome as the run found it; from then on the log is only scratch, emptied whenever it is full,
// and the end of the run copies the genome back.
template <typename Word>
class UndoCursor {
 public:
  UndoCursor(std::vector<std::uint64_t>& storage, std::vector<std::uint32_t>& original,
             Word* genome, std::size_t genome_length)
      : storage_(storage),
        original_(original),
        genome_(genome),
        genome_length_(genome_length),
        next_(storage.data()),
        end_(storage.data() + storage.size()) {
    original_.clear();
  }

  void record(std::uint32_t index, std::uint32_t old_word) {
    // The room is returned, not written through a reference, so that the cursor's pointers stay
    // in registers.
    if (next_ == end_) [[unlikely]] {
      const LogRoom room = makeRoom(storage_, original_, genome_, genome_length_, next_);
      next_ = room.next;
      end_ = room.end;
    }
    *next_++ = std::uint64_t{index} << 32 | old_word;
  }

  // Puts back every overwritten word. Each logged index was an operand of the genome's geometry
  // when it was recorded, so it lies inside the genome, and each old word was read from the
  // genome, so it fits its storage.
  void restore() const {
    if (!original_.empty()) {
      for (std::size_t k = 0; k < genome_length_; ++k) genome_[k] = static_cast<Word>(original_[k]);
      return;
    }
    undoEntries(genome_, storage_.data(), next_);
  }

 private:
  std::vector<std::uint64_t>& storage_;
  std::vector<std::uint32_t>& original_;
  Word* genome_;
  std::size_t genome_length_;
  std::uint64_t* next_;
  std::uint64_t* end_;
};

}  // namespace turtles
