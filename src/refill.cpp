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

// The lanes of AVX2, which every processor with AVX-512 has as well.
constexpr std::size_t kNarrowestLanes = 4;

// The widest lanes of this processor that are at most `most`.
std::size_t laneWidth(std::size_t most) {
  for (std::size_t lanes = kMostRefillLanes; lanes >= kNarrowestLanes; lanes /= 2) {
    if (lanes <= most && lanes <= widestLaneDraws()) return lanes;
  }
  return 0;
}

// The first child of lane j, when the first `extra` lanes take per_lane + 1 children and the
// others per_lane.
std::size_t firstOfLane(std::size_t j, std::size_t per_lane, std::size_t extra) {
  return j * per_lane + std::min(j, extra);
}

}  // namespace

Breeder::Breeder(const Input& input, InstructionSet set, std::size_t most_lanes)
    : set_(set),
      bits_(input.bits),
      length_(static_cast<std::size_t>(anybitGeometry(input.bits).length)),
      // The lanes draw anybit words.
      lanes_(set == InstructionSet::Anybit && length_ % 4 == 0 ? laneWidth(most_lanes) : 0),
      lane_jumps_(static_cast<std::size_t>(std::max<std::int64_t>(input.population, 0)) + 1) {}

std::span<const Jump> Breeder::laneJumps(std::size_t children, std::size_t lanes) {
  if (children >= lane_jumps_.size()) lane_jumps_.resize(children + 1);
  std::vector<Jump>& known = lane_jumps_[children];
  if (known.size() != lanes - 1) {
    // A child takes a parent draw and two draws per gene; a lane's start is the one before it
    // moved on by that lane's children.
    const std::uint64_t stride = 1 + 2 * length_;
    const std::size_t per_lane = children / lanes;
    const std::size_t extra = children % lanes;
    const Jump shorter = jumpBy(static_cast<std::uint64_t>(per_lane) * stride);
    const Jump longer = jumpBy(static_cast<std::uint64_t>(per_lane + 1) * stride);
    known.resize(lanes - 1);
    for (std::size_t j = 1; j < lanes; ++j) {
      const Jump& lane_before = j - 1 < extra ? longer : shorter;
      known[j - 1] = j == 1 ? lane_before : combine(known[j - 2], lane_before);
    }
  }
  return known;
}

void Breeder::refill(Population& turtles, std::size_t population, Population& spare) {
  if (drawer_ != nullptr) drawer_->refillBegins();
  parents_.clear();
  same_genomes_.clear();
  const std::size_t survivors = turtles.size();
  if (survivors >= population) return;
  if (survivors == 0) raise(FailureKind::Defect, "a refill needs at least one parent.");
  const std::size_t children = population - survivors;
  const BoundedDraw parent_draw(survivors - 1);
  collectParents(turtles);
  takeChildren(turtles, children, spare);
  parents_.resize(children);
  same_genomes_.resize(children);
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
  children_.clear();
  for (std::size_t k = 0; k < children; ++k) {
    TurtleRef child;
    // A dropped turtle that nothing else holds lends its storage to the child.
    if (!spare.empty() && spare.back().use_count() == 1) {
      child = std::move(spare.back());
      spare.pop_back();
    } else {
      child = std::make_shared<Turtle>();
    }
    // Made ready for its words where they are drawn: by the lanes' job that draws it, or by
    // mutateInto.
    children_.push_back(child.get());
    turtles.push_back(std::move(child));
  }
}

bool Breeder::tryLanes(const BoundedDraw& parent_draw, std::size_t children) {
  // A lone survivor's parent draw takes no step, which the lanes' stride leaves out.
  const std::uint64_t word_mask = anybitGeometry(bits_).word_mask;
  const std::uint64_t word_limit = BoundedDraw(word_mask).limit();
  if (lanes_ == 0 || parent_draw.takesNoStep() || word_limit < kLeastLaneLimit ||
      children < kNarrowestLanes * kLeastPerLane) {
    return false;
  }
  const std::uint64_t draws = static_cast<std::uint64_t>(children) * (1 + 2 * length_);
  const std::size_t wanted =
      drawer_ == nullptr ? 1 : std::max<std::size_t>(drawer_->jobsFor(draws), 1);
  // Narrower lanes where the widest would give fewer jobs than are asked for, or none: a thread
  // left idle costs more than the narrower lanes save.
  std::size_t width = lanes_;
  while (width > kNarrowestLanes && children / (width * kLeastPerLane) < wanted) width /= 2;
  const std::size_t jobs = std::min(wanted, children / (width * kLeastPerLane));
  const std::size_t lanes = jobs * width;
  const std::size_t per_lane = children / lanes;
  const std::size_t extra = children % lanes;  // the first lanes' one child more
  const std::span<const Jump> jumps = laneJumps(children, lanes);
  if (scratches_.size() < jobs) scratches_.resize(jobs);
  if (held_.size() < jobs) held_.resize(jobs);
  jobs_.clear();
  for (std::size_t q = 0; q < jobs; ++q) {
    scratches_[q].resize(bits_, length_);
    held_[q].resize(length_ / 4 * kMostRefillLanes);
    LaneJob job{.lanes = width,
                .base = state,
                .jumps = jumps.data(),
                .first_lane = q * width,
                .scratch = &scratches_[q],
                .held = held_[q].data(),
                .length = length_,
                .parent = parent_draw,
                .word_mask = word_mask,
                .word_limit = word_limit,
                .parent_genomes = parent_genomes_.data(),
                .children = children_.data(),
                .set = set_,
                .bits = bits_,
                .parents = parents_.data(),
                .same_genomes = same_genomes_.data()};
    // Each lane's children, and the rounds of the job's first lane, which has the most.
    for (std::size_t j = 0; j < width; ++j) {
      const std::size_t lane = q * width + j;
      job.first[j] = firstOfLane(lane, per_lane, extra);
      job.count[j] = per_lane + (lane < extra ? 1 : 0);
    }
    job.rounds = job.count[0];
    jobs_.push_back(job);
  }
  outcomes_.assign(jobs, LaneOutcome{});
  ++counts_.lane_refills;
  const bool narrow = Genome::narrowFor(bits_);
  if (drawer_ != nullptr) {
    drawer_->drawJobs(jobs_, narrow, outcomes_);
  } else {
    outcomes_[0].drawn = drawInLanes(jobs_[0], narrow, outcomes_[0].end);
  }
  for (const LaneOutcome& outcome : outcomes_) {
    if (outcome.drawn) continue;
    ++counts_.fallbacks;
    return false;
  }
  // The last lane of the last job draws the refill's last child.
  state = outcomes_.back().end;
  return true;
}

void Breeder::drawSerially(Population& turtles, std::size_t survivors,
                           const BoundedDraw& parent_draw, std::size_t from) {
  for (std::size_t k = from; k < parents_.size(); ++k) {
    parents_[k] = static_cast<std::size_t>(parent_draw(state));
    Turtle& child = *turtles[survivors + k];
    const Turtle& parent = *turtles[parents_[k]];
    mutateInto(child, parent, set_, bits_);
    same_genomes_[k] = child.instructions == parent.instructions ? 1 : 0;
  }
}

}  // namespace turtles
