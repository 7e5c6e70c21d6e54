/*
 * Finds the name closest to a typed one by edit distance. closestName accepts one or two edits at
 * most and then falls back on a prefix match, while nearestName takes the smallest distance,
 * however large. Both replace the name they hold only by a strictly closer one, which keeps the
 * first of equals.
 */
#include "options/nearest_name.hpp"

#include <algorithm>
#include <cstddef>

namespace turtles::lab {

namespace {

// The optimal string alignment distance: edits that insert, delete or replace a character, or
// swap two neighbours.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
      // A swap costs one edit: from `ab` to `ba`, d[2][2] falls from 2 to d[0][0] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> closestName(std::string_view typed,
                                       const std::vector<std::string>& names) {
  // For dashes alone the search gives npos, which min turns into the size, leaving 0 letters.
  const std::size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
  if (letters < 2) return std::nullopt;
  const std::size_t allowed = letters >= 8 ? 2 : 1;
  std::optional<std::string> closest;
  std::size_t closest_distance = allowed + 1;
  for (const std::string& name : names) {
    const std::size_t distance = editDistance(typed, name);
    if (distance < closest_distance) {
      closest = name;
      closest_distance = distance;
    }
  }
  // A shortened name is often too many edits away: `gene` is seven from `generations`, yet begins
  // it.
  if (closest) return closest;
  for (const std::string& name : names) {
    if (name.starts_with(typed)) return name;
  }
  return std::nullopt;
}

std::string_view nearestName(std::string_view typed, std::span<const std::string_view> names) {
  std::string_view nearest = names.front();
  std::size_t nearest_distance = editDistance(typed, nearest);
  for (const std::string_view name : names.subspan(1)) {
    const std::size_t distance = editDistance(typed, name);
    if (distance < nearest_distance) {
      nearest = name;
      nearest_distance = distance;
    }
  }
  return nearest;
}

}  // namespace turtles::lab
