// The instruction sets that a configuration can name, each resolved once from its name.
#pragma once

#include <cstdint>

namespace turtles {

// A known instruction set; "anybit" is the only one.
enum class InstructionSet : std::uint8_t { Anybit };

}  // namespace turtles
