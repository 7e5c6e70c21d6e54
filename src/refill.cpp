#include "refill.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "instruction_sets/any_bit.hpp"
#include "mutate.hpp"
#include "refill_lanes.hpp"
#include "runtime/failure.hpp"
#include "turtle.hpp"

namespace turtles {

namespace {

// Fewer children than this per lane are not worth the jumps.
constexpr std::size_t kLeastPerLane = 2;

// The first child of lane j, when the first `extra` lanes take per_lane + 1 children and the
// others per_lane.
std::size_t firstOfLane(std::size_t j, std::size_t per_lane, std::size_t extra) {
  return j * per_lane + std::min(j, extra);
}

}  // namespace

Breeder::Breeder(const Input& input, InstructionSet set, bool lanes)
    : set_(set),
      bits_(input.bits),
      length_(static_cast<std::size_t>(anybitGeometry(input.bits).length)),
      // The lanes draw anybit words.
      lanes_(set == InstructionSet::Anybit && lanes && laneDrawsAvailable() && length_ % 4 == 0),
      lane_jumps_(static_cast<std::size_t>(std::max<std::int64_t>(input.population, 0)) + 1) {}

const std::array<Jump, 3>& Breeder::laneJumps(std::size_t per_lane, std::size_t extra) {
  const std::size_t index = per_lane * kRefillLanes + extra;
  if (index >= lane_jumps_.size()) lane_jumps_.resize(index + 1);
  std::optional<std::array<Jump, 3>>& known = lane_jumps_[index];
  if (!known) {
    // A child takes a parent draw and two draws per gene.
    const std::uint64_t stride = 1 + 2 * length_;
    std::array<Jump, 3> jumps;
    for (std::size_t j = 1; j < kRefillLanes; ++j) {
      jumps[j - 1] = jumpBy(static_cast<std::uint64_t>(firstOfLane(j, per_lane, extra)) * stride);
    }
    known = jumps;
  }
  return *known;
}

void Breeder::refill(Population& turtles, std::size_t population, Population& spare) {
  parents_.clear();
  const std::size_t survivors = turtles.size();
  if (survivors >= population) return;
  if (survivors == 0) raise(FailureKind::Defect, "a refill needs at least one parent.");
  const std::size_t children = population - survivors;
  const BoundedDraw parent_draw(survivors - 1);
  collectParents(turtles);
  takeChildren(turtles, children, spare);
  parents_.resize(children);
  const std::size_t drawn = tryLanes(parent_draw, children) ? children : 0;
  drawSerially(turtles, survivors, parent_draw, drawn);
}

void Breeder::collectParents(const Population& survivors) {
  parent_genomes_.clear();
  for (const TurtleRef& turtle : survivors) {
    const Genome& genome = turtle->instructions;
    checkedRange(static_cast<std::int64_t>(genome.size()), static_cast<std::int64_t>(length_),
                 static_cast<std::int64_t>(length_));
    parent_genomes_.push_back(&genome);
  }
}

void Breeder::takeChildren(Population& turtles, std::size_t children, Population& spare) {
  child_genomes_.clear();
  for (std::size_t k = 0; k < children; ++k) {
    TurtleRef child;
    // A dropped turtle that nothing else holds lends its storage to the child.
    if (!spare.empty() && spare.back().use_count() == 1) {
      child = std::move(spare.back());
      spare.pop_back();
    } else {
      child = std::make_shared<Turtle>();
    }
    prepareTurtle(*child, set_, bits_);
    child_genomes_.push_back(&child->instructions);
    turtles.push_back(std::move(child));
  }
}

bool Breeder::tryLanes(const BoundedDraw& parent_draw, std::size_t children) {
  // A lone survivor's parent draw takes no step, which the lanes' stride leaves out.
  const std::size_t per_lane = children / kRefillLanes;
  const std::size_t extra = children % kRefillLanes;  // the first lanes' one child more
  const std::uint64_t word_mask = anybitGeometry(bits_).word_mask;
  const std::uint64_t word_limit = BoundedDraw(word_mask).limit();
  if (!lanes_ || parent_draw.takesNoStep() || per_lane < kLeastPerLane ||
      word_limit < kLeastLaneLimit) {
    return false;
  }
  const std::array<Jump, 3>& jumps = laneJumps(per_lane, extra);
  const std::array<Rand, 3> others = jumpEach(state, jumps);
  std::array<std::size_t, kRefillLanes> first{};
  std::array<std::size_t, kRefillLanes> count{};
  for (std::size_t j = 0; j < kRefillLanes; ++j) {
    first[j] = firstOfLane(j, per_lane, extra);
    count[j] = per_lane + (j < extra ? 1 : 0);
  }
  scratch_.resize(bits_, length_);
  const LaneJob job{{state, others[0], others[1], others[2]},
                    first,
                    count,
                    per_lane + (extra > 0 ? 1 : 0),
                    &scratch_,
                    length_,
                    parent_draw,
                    word_mask,
                    word_limit,
                    parent_genomes_.data(),
                    child_genomes_.data(),
                    parents_.data()};
  ++counts_.lane_refills;
  if (drawInLanes(job, Genome::narrowFor(bits_), state)) return true;
  ++counts_.fallbacks;
  return false;
}

void Breeder::drawSerially(Population& turtles, std::size_t survivors,
                           const BoundedDraw& parent_draw, std::size_t from) {
  for (std::size_t k = from; k < parents_.size(); ++k) {
    parents_[k] = static_cast<std::size_t>(parent_draw(state));
    mutateInto(*turtles[survivors + k], *turtles[parents_[k]], set_, bits_);
  }
}

}  // namespace turtles
