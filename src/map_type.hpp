// The world map: cells, treasures and the treasure list.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "input_type.hpp"

namespace turtles {

// A cell kind, one byte.
enum class Tile : std::uint8_t { Empty = 0, Treasure = 1 };

// The map, addressed map[y][x]: size + 1 rows of size + 1 cells, of which only x and y in
// 0 … size − 1 take part. It is built once and never changed.
using Map = std::vector<std::vector<Tile>>;

// A cell position: column x, then row y.
struct Location {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Location&) const = default;
};

// Builds the grid and places input.treasure_count treasures with the run's first draws.
Map generateMap(const Input& input);

// The treasure cells in row-major order (rows ascending, then columns ascending).
std::vector<Location> getTreasures(const Map& map);

// The report's text of a cell: " " for Empty, "T" for Treasure.
std::string_view tileToString(Tile tile);

}  // namespace turtles
