/*
 * Checks map generation against the random stream as well as the finished grid. Each test seeds
 * the shared generator state, generates a map and then looks at the tiles, the treasure list or
 * the state left behind. Comparing that state shows how many draws were made, so the tests fix the
 * order and number of draws too.
 */
#include "map_type.hpp"

#include <gtest/gtest.h>

#include "runtime/random.hpp"

namespace turtles {
namespace {

Input mapInput(std::int64_t size, std::int64_t treasure_count) {
  Input input;
  input.size = size;
  input.treasure_count = treasure_count;
  return input;
}

std::int64_t countTreasures(const Map& map) {
  std::int64_t count = 0;
  for (const auto& row : map) {
    for (Tile tile : row) count += tile == Tile::Treasure ? 1 : 0;
  }
  return count;
}

TEST(MapTest, WithoutTreasuresTheGridIsEmptyAndNothingIsDrawn) {
  randomize(9);
  const Map map = generateMap(mapInput(3, 0));
  // The grid has one row and one column more than the size, so size 3 gives 4 by 4.
  ASSERT_EQ(map.size(), 4U);
  for (const auto& row : map) EXPECT_EQ(row, std::vector<Tile>(4, Tile::Empty));
  EXPECT_TRUE(getTreasures(map).empty());
  EXPECT_EQ(state, initRand(9));
}

TEST(MapTest, SizeOnePlacesItsTreasureAtTheOriginWithoutADraw) {
  randomize(9);
  const Map map = generateMap(mapInput(1, 1));
  EXPECT_EQ(getTreasures(map), (std::vector<Location>{{0, 0}}));
  EXPECT_EQ(state, initRand(9));
}

// Nine treasures fill all 3 by 3 cells, so the result doesn't depend on the seed. The extra row
// and column at index 3 must stay empty.
TEST(MapTest, AFullMapFillsThePlayingAreaInRowMajorOrder) {
  randomize(4);
  const Map map = generateMap(mapInput(3, 9));
  std::vector<Location> expected;
  for (std::int64_t y = 0; y < 3; ++y) {
    for (std::int64_t x = 0; x < 3; ++x) expected.push_back({x, y});
  }
  EXPECT_EQ(getTreasures(map), expected);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(map[3][k], Tile::Empty);
    EXPECT_EQ(map[k][3], Tile::Empty);
  }
}

TEST(MapTest, ACollisionIsRedrawnRowFirst) {
  // Replays the stream: two draws per attempt, row then column, until three cells are taken.
  constexpr std::int64_t kSize = 2;
  for (std::int64_t seed = 1; seed < 50; ++seed) {
    randomize(seed);
    std::vector<Location> taken;
    int attempts = 0;
    while (taken.size() < 3) {
      ++attempts;
      // Row and column are drawn in separate statements because their order matters: swapping them
      // would transpose the cells.
      const std::int64_t row = rand(kSize - 1);
      const std::int64_t column = rand(kSize - 1);
      const Location cell{column, row};
      if (std::find(taken.begin(), taken.end(), cell) == taken.end()) taken.push_back(cell);
    }
    const Rand after = state;
    randomize(seed);
    const Map map = generateMap(mapInput(kSize, 3));
    // Equal states mean that generateMap consumed as many draws as the replay, including those
    // spent on collisions.
    EXPECT_EQ(state, after) << "seed " << seed;
    EXPECT_EQ(countTreasures(map), 3);
    for (const Location& cell : taken) {
      EXPECT_EQ(map[cell.y][cell.x], Tile::Treasure) << "seed " << seed;
    }
    if (attempts > 3) return;  // this seed had a collision, and it was redrawn
  }
  // Without a collision the redraw would go untested, so running out of seeds counts as a failure.
  FAIL() << "no seed below 50 collides";
}

TEST(MapTest, TreasureListFollowsRowsBeforeColumns) {
  Map map(4, std::vector<Tile>(4, Tile::Empty));
  map[0][2] = Tile::Treasure;
  map[1][0] = Tile::Treasure;
  // Locations are {x, y} while the map is indexed [y][x], so map[0][2] becomes {2, 0}. Going by
  // columns first would list {0, 1} before it.
  EXPECT_EQ(getTreasures(map), (std::vector<Location>{{2, 0}, {0, 1}}));
}

TEST(MapTest, TilesPrintAsOneCharacter) {
  EXPECT_EQ(tileToString(Tile::Empty), " ");
  EXPECT_EQ(tileToString(Tile::Treasure), "T");
}

}  // namespace
}  // namespace turtles
