/*
 * Builds a square grid, scatters treasures by redrawing taken cells, and lists them by scanning
 * the rows.
 */
#include "map_type.hpp"

#include "runtime/failure.hpp"
#include "runtime/random.hpp"

namespace turtles {

Map generateMap(const Input& input) {
  Map map;
  const std::int64_t side = checkedAdd(input.size, 1);
  for (std::int64_t y = 0; y < side; ++y) map.emplace_back(side, Tile::Empty);

  // With size 10 the grid is 11 by 11, but draws run from 0 to 9, so row and column 10 stay empty.
  const std::int64_t last = checkedSub(input.size, 1);
  std::int64_t placed = 0;
  // Ends only if treasure_count fits in the size × size drawable cells; zero or less draws
  // nothing.
  while (placed < input.treasure_count) {
    // Row first, then column; an attempt on a taken cell draws both again.
    const std::int64_t row = rand(last);
    const std::int64_t column = rand(last);
    Tile& cell = map[checkedIndex(row, map.size())][checkedIndex(column, map.size())];
    if (cell == Tile::Treasure) continue;
    cell = Tile::Treasure;
    ++placed;
  }
  return map;
}

std::vector<Location> getTreasures(const Map& map) {
  std::vector<Location> treasures;
  for (std::size_t y = 0; y < map.size(); ++y) {
    for (std::size_t x = 0; x < map[y].size(); ++x) {
      if (map[y][x] == Tile::Treasure) {
        // The column index goes first here, though the map is indexed row first.
        treasures.push_back({static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)});
      }
    }
  }
  return treasures;
}

std::string_view tileToString(Tile tile) {
  return tile == Tile::Treasure ? "T" : " ";
}

}  // namespace turtles
