// The refill: the children that bring the population back to its size after a selection.
//
// Child after child, each makes one parent draw, L genome draws and L gene draws, so the children
// of one refill take consecutive stretches of the one stream, all of the same length as long as
// no draw is rejected. Where the processor has AVX-512, eight runs of consecutive children are
// drawn side by side (where it has AVX2, four), each lane started where its first child's stretch
// begins by a jump; a rejected draw in any lane (or, once in 2^32 draws, a kept one that looks
// like it) sends the whole refill back to drawing one child after another. The runs of children
// can be split further, a lane width to a job, into jobs that a LaneJobDrawer draws on several
// threads: each job writes only its own children. Either way the stream and every child are bit for
// bit those of the plain loop of parent draw and mutateInto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "input_type.hpp"
#include "instruction_set.hpp"
#include "refill_lanes.hpp"
#include "runtime/random.hpp"
#include "turtle_type.hpp"

namespace turtles {

// How the refills so far were drawn.
struct RefillCounts {
  std::uint64_t lane_refills = 0;  // refills drawn in lanes
  std::uint64_t fallbacks = 0;     // refills that met a rejected draw in a lane and were redrawn
};

// Draws the lane jobs of a refill, whose children are disjoint, so that they may be drawn on
// several threads; a tool supplies it.
class LaneJobDrawer {
 public:
  virtual ~LaneJobDrawer() = default;
  // Told at the start of every refill, in lanes or not: whatever the drawer kept of the last
  // refill's children may no longer hold.
  virtual void refillBegins() {}
  // The jobs to split a refill of `draws` draws into; 1 keeps the refill in one job.
  virtual std::size_t jobsFor(std::uint64_t draws) = 0;
  // Draws every job as drawInLanes does, job q's outcome into outcomes[q].
  virtual void drawJobs(std::span<const LaneJob> jobs, bool narrow,
                        std::span<LaneOutcome> outcomes) = 0;
};

class Breeder {
 public:
  // Breeds turtles of the resolved instruction set `set`, drawing children in the widest lanes
  // that the processor has and that are at most `most_lanes`: 4 draws in AVX2 as on a processor
  // without AVX-512, 0 every child one after another, as on one without AVX2.
  Breeder(const Input& input, InstructionSet set, std::size_t most_lanes = kMostRefillLanes);

  // The widest lanes that a job of its refills draws in, 0 for none.
  std::size_t lanes() const { return lanes_; }

  // Appends children to `turtles`, whose turtles are the survivors, until it holds `population`
  // turtles; each child's parent is a survivor. A dropped turtle at the back of `spare` that
  // nothing else holds lends its storage to the next child. At least one turtle must survive.
  void refill(Population& turtles, std::size_t population, Population& spare);

  // The parent of each child of the last refill, as an index into the population, in order.
  const std::vector<std::size_t>& parents() const { return parents_; }
  // Whether each child of the last refill came out with its parent's very genome (1) or not (0),
  // in order: compared where the child was drawn, on that thread, while both are in its cache.
  const std::vector<std::uint8_t>& sameGenomes() const { return same_genomes_; }

  const RefillCounts& counts() const { return counts_; }

  // Splits the lane draws of every refill into jobs and draws them; none draws them in one job on
  // the calling thread. Owned by whoever sets it.
  LaneJobDrawer* drawer() const { return drawer_; }
  void setDrawer(LaneJobDrawer* drawer) { drawer_ = drawer; }

 private:
  // The refill's steps, in order. The survivors' genomes, each checked to be of the run's length.
  void collectParents(const Population& survivors);
  // Appends `children` turtles, to be made ready and drawn, on the storage of `spare` where it
  // can.
  void takeChildren(Population& turtles, std::size_t children, Population& spare);
  // Draws every child in lanes, where the processor and the refill allow it; false when the
  // children are still to draw, the stream untouched.
  bool tryLanes(const BoundedDraw& parent_draw, std::size_t children);
  // Draws the children from `from` on one after another: a parent draw, then mutateInto.
  void drawSerially(Population& turtles, std::size_t survivors, const BoundedDraw& parent_draw,
                    std::size_t from);

  // The jumps from the first lane's start to every other lane's start, for `children` in
  // `lanes` lanes of which the first take one child more where they do not divide evenly.
  std::span<const Jump> laneJumps(std::size_t children, std::size_t lanes);

  InstructionSet set_;
  std::int64_t bits_;
  std::size_t length_;                         // genome words
  std::size_t lanes_;                          // a job's widest lanes, 0 for none
  std::vector<std::vector<Jump>> lane_jumps_;  // by children; empty while unknown
  LaneJobDrawer* drawer_ = nullptr;
  // A refill's lanes: their jobs, a scratch genome for each job's lanes that have no child left,
  // the room for each job's draws between its two passes, and what each job gave.
  std::vector<LaneJob> jobs_;
  std::vector<Genome> scratches_;
  std::vector<std::vector<std::uint64_t>> held_;
  std::vector<LaneOutcome> outcomes_;
  std::vector<std::size_t> parents_;
  std::vector<std::uint8_t> same_genomes_;
  std::vector<const Genome*> parent_genomes_;
  std::vector<Turtle*> children_;
  RefillCounts counts_;
};

}  // namespace turtles
