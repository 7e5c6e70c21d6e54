// The memory that the system can still give this process.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace turtles {

// The bytes of memory that the process can still take: the smaller of what the system has to
// give (MemAvailable plus SwapFree in /proc/meminfo) and the room left under the process's
// address-space limit (RLIMIT_AS less the address space the process already takes). A bound that
// cannot be known is left out; SIZE_MAX when neither can. Allocates nothing.
std::size_t availableMemoryBytes();

// MemAvailable plus SwapFree of a /proc/meminfo text, in bytes; nothing without MemAvailable.
std::optional<std::size_t> meminfoAvailableBytes(std::string_view meminfo);

}  // namespace turtles
