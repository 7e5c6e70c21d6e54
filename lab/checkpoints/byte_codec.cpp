/*
 * Integers are written lowest byte first by shifts, whatever the machine's own order, and every
 * read goes through raw(), the one place that checks the end and advances the offset.
 */
#include "checkpoints/byte_codec.hpp"

#include <cstring>

#include "runtime/failure.hpp"

namespace turtles::lab {

void ByteWriter::u32(std::uint32_t value) {
  // 0x01020304 goes out as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) u8(static_cast<std::uint8_t>(value >> shift));
}

void ByteWriter::u64(std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) u8(static_cast<std::uint8_t>(value >> shift));
}

void ByteReader::fail(const std::string& what) const {
  raise(FailureKind::ValueError, where_ + " " + what);
}

std::string_view ByteReader::raw(std::size_t length) {
  // Subtracting keeps a huge length from wrapping the sum past the check; offset_ never exceeds
  // the size.
  if (length > bytes_.size() - offset_) fail("is truncated or corrupt: it ends inside a value");
  const std::string_view bytes = bytes_.substr(offset_, length);
  offset_ += length;
  return bytes;
}

std::uint8_t ByteReader::u8() {
  return static_cast<std::uint8_t>(raw(1)[0]);
}

std::uint32_t ByteReader::u32() {
  const std::string_view bytes = raw(4);
  std::uint32_t value = 0;
  // From the highest byte down; without the cast, a signed char of 0x80 or more would overwrite
  // the bits above it with ones.
  for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<std::uint8_t>(bytes[k]);
  return value;
}

std::uint64_t ByteReader::u64() {
  const std::string_view bytes = raw(8);
  std::uint64_t value = 0;
  for (int k = 7; k >= 0; --k) value = (value << 8) | static_cast<std::uint8_t>(bytes[k]);
  return value;
}

void ByteReader::expectEnd() const {
  if (!atEnd()) fail("is corrupt: it has bytes after its last value");
}

}  // namespace turtles::lab
