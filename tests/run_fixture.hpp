// Small runs of 8-bit genomes on hand-made maps, for the tests of running turtles.
#pragma once

#include <cstdint>
#include <vector>

#include "genome.hpp"
#include "input_type.hpp"
#include "map_type.hpp"
#include "turtle_type.hpp"

namespace turtles::testing {

// Words of an 8-bit genome (32 words).
constexpr std::uint32_t kDown = 96, kUp = 97, kRight = 98, kLeft = 99;
constexpr std::uint32_t jumpTo(std::uint32_t target) {
  return 64 + target;
}
constexpr std::uint32_t incWord(std::uint32_t target) {
  return target;
}
constexpr std::uint32_t xorWord(std::uint32_t target) {
  return 224 + target;
}

inline Input runInput(std::int64_t size, std::int64_t lifetime) {
  Input input;
  input.size = size;
  input.lifetime = lifetime;
  input.instruction_set = "anybit";
  input.bits = 8;
  return input;
}

inline Map mapWith(std::int64_t size, const std::vector<Location>& treasures) {
  Map map(size + 1, std::vector<Tile>(size + 1, Tile::Empty));
  for (const Location& cell : treasures) map[cell.y][cell.x] = Tile::Treasure;
  return map;
}

// A 32-word genome that starts with `head` and continues with jumps to itself.
inline Genome genome(const std::vector<std::uint32_t>& head) {
  std::vector<std::uint32_t> words(32);
  for (std::uint32_t k = 0; k < 32; ++k) words[k] = k < head.size() ? head[k] : jumpTo(k);
  return Genome(8, words);
}

inline std::vector<Location> pathOf(const Turtle& turtle) {
  std::vector<Location> path;
  for (std::size_t k = 0; k < turtle.path_x.size(); ++k) {
    path.push_back({turtle.path_x[k], turtle.path_y[k]});
  }
  return path;
}

}  // namespace turtles::testing
