// The memory that the system can still give this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace turtles {

// Sizes in bytes that saturate at SIZE_MAX, more than any machine has, instead of wrapping.
inline std::size_t saturatingAdd(std::size_t a, std::size_t b) {
  std::size_t sum;
  return __builtin_add_overflow(a, b, &sum) ? SIZE_MAX : sum;
}

inline std::size_t saturatingProduct(std::size_t a, std::size_t b) {
  std::size_t product;
  return __builtin_mul_overflow(a, b, &product) ? SIZE_MAX : product;
}

// The bytes of memory that the process can still take: the smaller of what the system has to
// give (MemAvailable plus SwapFree in /proc/meminfo) and the room left under the process's
// address-space limit (RLIMIT_AS less the address space the process already takes). A bound that
// cannot be known is left out; SIZE_MAX when neither can. Allocates nothing.
std::size_t availableMemoryBytes();

// MemAvailable plus SwapFree of a /proc/meminfo text, in bytes; nothing without MemAvailable.
std::optional<std::size_t> meminfoAvailableBytes(std::string_view meminfo);

}  // namespace turtles
