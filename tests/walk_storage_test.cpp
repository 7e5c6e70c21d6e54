#include "walk_storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace turtles {
namespace {

// Storage of the wrong size goes to the pool and comes back for a walk it fits; every kept path
// holds its entries in storage at most an eighth (and a few entries) larger than they need.
TEST(PathPoolTest, StorageOfTheWrongSizeServesALaterWalkThatFitsIt) {
  PathPool pool;
  std::vector<PathCoordinate> entries(1000);
  for (std::size_t k = 0; k < entries.size(); ++k) entries[k] = static_cast<PathCoordinate>(k);
  const auto expectKept = [&](const std::vector<PathCoordinate>& kept, std::size_t length) {
    ASSERT_EQ(kept.size(), length);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), entries.begin())) << length;
    EXPECT_LE(kept.capacity(), length + length / 8 + PathPool::kFewEntries) << length;
  };

  std::vector<PathCoordinate> first;
  pool.keep(first, entries.data(), 1000);
  expectKept(first, 1000);
  const PathCoordinate* long_storage = first.data();
  pool.keep(first, entries.data(), 700);  // too large now: exchanged
  expectKept(first, 700);
  EXPECT_NE(first.data(), long_storage);

  std::vector<PathCoordinate> second;
  pool.keep(second, entries.data(), 950);
  expectKept(second, 950);
  EXPECT_EQ(second.data(), long_storage);

  // A pool of one buffer holds the last storage given up.
  PathPool single(1);
  std::vector<PathCoordinate> a, b, c;
  single.keep(a, entries.data(), 900);
  single.keep(b, entries.data(), 500);
  const PathCoordinate* storage_of_b = b.data();
  single.keep(a, entries.data(), 10);  // gives up the storage of 900 entries
  single.keep(b, entries.data(), 10);  // gives up the storage of 500, which takes its place
  single.keep(c, entries.data(), 480);
  expectKept(c, 480);
  EXPECT_EQ(c.data(), storage_of_b);
  single.keep(c, entries.data(), 890);  // the storage of 900 entries was let go: new storage
  expectKept(c, 890);

  // Lengths up and down through a few turtles, more than the pool holds.
  std::vector<std::vector<PathCoordinate>> kept(5);
  for (std::size_t round = 0; round < 200; ++round) {
    const std::size_t length = (round * 7919) % 1000;
    pool.keep(kept[round % kept.size()], entries.data(), length);
    expectKept(kept[round % kept.size()], length);
  }
}

}  // namespace
}  // namespace turtles
