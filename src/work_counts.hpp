// The work counts: what a run has done that its output requires, the random draws and the
// instructions, each count named once in kWorkCounts for whatever records, restores or
// compares them.
#pragma once

#include <array>
#include <cstdint>

namespace turtles {

// What evaluations did: counted by whoever evaluates, and summed into the run's work counts.
// Sums do not depend on the order of their terms, so the figures are the same however the
// turtles were shared out.
struct EvaluationCounts {
  std::uint64_t runs = 0;          // turtles run
  std::uint64_t instructions = 0;  // instructions those runs executed
  std::uint64_t same_walks = 0;    // runs that walked their parent's walk, not scored

  EvaluationCounts& operator+=(const EvaluationCounts& other) {
    runs += other.runs;
    instructions += other.instructions;
    same_walks += other.same_walks;
    return *this;
  }
};

// The work a run has done so far that its output requires: the random draws made and the
// instructions executed by runs whose results were not yet known.
struct WorkCounts {
  std::uint64_t selection_draws = 0;  // one float per turtle per selection
  std::uint64_t parent_draws = 0;     // one per child
  std::uint64_t genome_draws = 0;     // one per word of every new genome
  std::uint64_t gene_draws = 0;       // one per gene of every child
  std::uint64_t runs = 0;             // runs made: of new genomes only
  std::uint64_t instructions = 0;     // instructions those runs executed
  std::uint64_t clones = 0;           // children identical to their parent, not run
  std::uint64_t same_walks = 0;       // runs that walked their parent's walk, not scored
  // First populations drawn on threads that went back to the draws in order: a fault to see,
  // since the result is the same, only slower. Not a record of the run (kWorkCounts leaves it
  // out): it tells of the threads, and a resumed run starts it again.
  std::uint64_t first_draw_fallbacks = 0;

  // Adds what evaluations counted.
  void add(const EvaluationCounts& counts) {
    runs += counts.runs;
    instructions += counts.instructions;
    same_walks += counts.same_walks;
  }
};

// One count of the work that records of a run hold: the name that records of a run give it, the
// count itself, and whether it counts draws from the random stream.
struct WorkCount {
  const char* name;
  std::uint64_t WorkCounts::*count;
  bool draws;
};

// Every count of WorkCounts that records of a run hold, in the order of its fields: checkpoints
// write and restore these, and whatever compares or prints the work reads them from here.
inline constexpr std::array<WorkCount, 8> kWorkCounts{{
    {"selection_draws", &WorkCounts::selection_draws, true},
    {"parent_draws", &WorkCounts::parent_draws, true},
    {"genome_draws", &WorkCounts::genome_draws, true},
    {"gene_draws", &WorkCounts::gene_draws, true},
    {"runs", &WorkCounts::runs, false},
    {"instructions", &WorkCounts::instructions, false},
    {"clones", &WorkCounts::clones, false},
    {"same_walks", &WorkCounts::same_walks, false},
}};

// A count added to WorkCounts without its entry above would go unrecorded: every field but the
// last, first_draw_fallbacks, has one.
static_assert(sizeof(WorkCounts) == (kWorkCounts.size() + 1) * sizeof(std::uint64_t),
              "every recorded field of WorkCounts has its entry in kWorkCounts");

// The random draws that the work counts, the sum of its counts of draws.
inline std::uint64_t drawsOf(const WorkCounts& work) {
  std::uint64_t draws = 0;
  for (const WorkCount& entry : kWorkCounts) {
    if (entry.draws) draws += work.*entry.count;
  }
  return draws;
}

}  // namespace turtles
