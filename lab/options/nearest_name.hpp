// The names that a user may have meant: the closest to what was typed, by edits of characters.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace turtles::lab {

// Of `names`, the one that `typed` is most probably a misspelling of: the closest (the first of
// equals) within one edit, or two when `typed` has eight letters or more besides its leading
// dashes (an edit inserts, deletes or replaces a character, or swaps two neighbours); else the
// first that `typed` begins; none if there is no such name, or `typed` has less than two letters.
std::optional<std::string> closestName(std::string_view typed,
                                       const std::vector<std::string>& names);

// Of `names`, which may not be empty, the one fewest edits away from `typed` (the first of
// equals), however many that is.
std::string_view nearestName(std::string_view typed, std::span<const std::string_view> names);

}  // namespace turtles::lab
