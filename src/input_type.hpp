// Input: the run configuration, loaded once from input.json and only read afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace turtles {

// The run configuration record, in the order its fields are loaded.
struct Input {
  std::int64_t size = 0;            // side of the map's playing area
  std::int64_t treasure_count = 0;  // treasures placed on the map
  std::int64_t lifetime = 0;        // steps a turtle may take in one run
  std::int64_t population = 0;      // turtles after every refill
  std::string instruction_set;      // the genomes' instruction set; only "anybit" is known
  std::int64_t bits = 0;            // word width of the anybit instruction set

  bool operator==(const Input&) const = default;
};

}  // namespace turtles
