// How much memory the system can still give this process.
#pragma once

#include <cstddef>

namespace turtles {

// The bytes that the system can still give this process: what the kernel reports as available
// (MemAvailable) plus free swap, and no more than the room left under the process's address-space
// limit. SIZE_MAX when neither is known.
std::size_t availableMemoryBytes();

}  // namespace turtles
