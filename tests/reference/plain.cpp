/*
 * Takes a population through one generation: each turtle walks the map, its walk is scored, and
 * the survivors are topped up with mutated children. Scoring reads the path and step count left by
 * the walk, and selection reads the score, so the steps must run in that order. Selection and
 * refill draw from one shared random state, so the order of draws decides the result.
 */
#include "reference/plain.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "mutate.hpp"
#include "runtime/random.hpp"
#include "select.hpp"
#include "turtle.hpp"

namespace turtles::reference {

namespace {

// Returns true only on a treasure cell once every flag is set, so a map without treasures never
// ends a run this way.
bool plainMark(Turtle& turtle, const Map& map, const std::vector<Location>& treasures) {
  turtle.path_x.push_back(static_cast<PathCoordinate>(turtle.x));
  turtle.path_y.push_back(static_cast<PathCoordinate>(turtle.y));
  if (map[turtle.y][turtle.x] != Tile::Treasure) return false;
  if (treasures.empty()) return false;
  bool all = false;
  for (std::size_t i = 0; i < treasures.size(); ++i) {
    if (treasures[i] == Location{turtle.x, turtle.y}) turtle.found_treasures[i] = 1;
    all = true;
    for (std::uint8_t flag : turtle.found_treasures) all = all && flag != 0;
    if (all) return true;
  }
  return false;
}

}  // namespace

void plainExecute(Turtle& turtle, const Map& map, const Input& input) {
  const std::vector<Location> treasures = getTreasures(map);
  turtle.y = input.size / 2;
  turtle.x = input.size / 2;
  turtle.path_x.clear();
  turtle.path_y.clear();
  turtle.score = 0;
  turtle.found_treasures.assign(treasures.size(), 0);
  const Genome genome = turtle.instructions;
  // The result is ignored, so a turtle that starts on the only treasure still runs on.
  plainMark(turtle, map, treasures);
  std::uint32_t pc = 0;
  std::int64_t i = 0;
  std::int64_t steps = -1;
  while (i < input.lifetime) {
    const std::int64_t r = executeInstruction(pc, turtle, map, input);
    if (r == -1) {
      steps = i;
      break;
    }
    pc = static_cast<std::uint32_t>(r);
    if (turtle.y != turtle.path_y.back() || turtle.x != turtle.path_x.back()) {
      if (plainMark(turtle, map, treasures)) {
        // This instruction is not yet counted in i: reaching the last treasure on the third one
        // records 2 steps.
        steps = i;
        break;
      }
    }
    i = i + 1;
  }
  turtle.steps = steps == -1 ? i : steps;
  turtle.instructions = genome;
}

void plainScore(Turtle& turtle, const Map& map) {
  const std::vector<Location> treasures = getTreasures(map);
  std::vector<double> distances(treasures.size(), -1.0);
  for (std::size_t i = 0; i < turtle.path_x.size(); ++i) {
    for (std::size_t j = 0; j < treasures.size(); ++j) {
      const auto m = static_cast<double>(std::llabs(treasures[j].x - turtle.path_x[i]) +
                                         std::llabs(treasures[j].y - turtle.path_y[i]));
      if (distances[j] < 0 || distances[j] > m) distances[j] = m;
    }
  }
  double sum = 0.0;
  for (double distance : distances) sum += 100.0 * std::exp(-0.2 * distance);
  // Both parts drop their fractions: nearest distances 0 and 5 sum to 136.78, and 12 steps cost 2,
  // which gives 134.
  turtle.score = static_cast<std::int64_t>(sum) - turtle.steps / 5;
}

void plainSelect(Population& turtles) {
  std::stable_sort(turtles.begin(), turtles.end(), [](const TurtleRef& a, const TurtleRef& b) {
    return compareTurtles(*a, *b) < 0;
  });
  std::int64_t sum = 0;
  for (const TurtleRef& turtle : turtles) sum += turtle->score;
  // Needs at least one turtle, since the size is the divisor.
  const std::int64_t mean = sum / static_cast<std::int64_t>(turtles.size());
  Population survivors;
  for (const TurtleRef& turtle : turtles) {
    const double x = std::exp(static_cast<double>(turtle->score - mean) * 0.08);
    // A score at the mean gives x = 1 and p = 0.51. An infinite x would make the quotient NaN,
    // which fails the comparison below and would drop the turtle.
    const double p = std::isinf(x) ? 1.0 : (0.98 * x) / (x + 1.0) + 0.02;
    if (p > rand(1.0)) survivors.push_back(turtle);
  }
  std::size_t j = 0;
  while (j < turtles.size()) {
    if (std::find(survivors.begin(), survivors.end(), turtles[j]) != survivors.end()) {
      ++j;
    } else {
      // The last turtle fills the gap and j stays put so that it is checked next: A B C D E
      // without B becomes A E C D, no longer in rank order.
      turtles[j] = turtles.back();
      turtles.pop_back();
    }
  }
}

void plainRunAndScore(RunState& run) {
  for (const TurtleRef& turtle : run.turtles()) {
    plainExecute(*turtle, run.map(), run.input());
    plainScore(*turtle, run.map());
  }
}

void plainSelectAndRefill(RunState& run) {
  plainSelect(run.turtles());
  // Fixed before the loop, so the children appended below are never drawn as parents.
  const auto s = static_cast<std::int64_t>(run.turtles().size());
  while (run.turtles().size() < static_cast<std::size_t>(run.input().population)) {
    const TurtleRef parent = run.turtles()[static_cast<std::size_t>(rand(s - 1))];
    run.turtles().push_back(mutate(parent, run.input()));
  }
}

void plainGeneration(RunState& run, std::int64_t g, const ReportFunction& report) {
  plainRunAndScore(run);
  // Comes before selection, so the report sees the whole scored population.
  if (g % 500 == 0) report(g, run.seed(), run.input(), run.map(), run.turtles(), 0.0);
  plainSelectAndRefill(run);
}

}  // namespace turtles::reference
