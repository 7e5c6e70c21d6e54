// The checkpoint's byte codec: little-endian integers and raw bytes, written to a string and read
// back with every read checked against the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace turtles::lab {

// Little-endian integers appended to a string of bytes.
class ByteWriter {
 public:
  void u8(std::uint8_t value) { bytes_ += static_cast<char>(value); }
  void u32(std::uint32_t value);
  void u64(std::uint64_t value);
  void raw(std::string_view bytes) { bytes_ += bytes; }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Reads what a ByteWriter wrote; running past the end raises ValueError naming `where`.
class ByteReader {
 public:
  ByteReader(std::string_view bytes, std::string where) : bytes_(bytes), where_(std::move(where)) {}
  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  std::string_view raw(std::size_t length);
  bool atEnd() const { return offset_ == bytes_.size(); }
  // Raises ValueError unless every byte was read.
  void expectEnd() const;
  [[noreturn]] void fail(const std::string& what) const;

 private:
  std::string_view bytes_;
  std::string where_;
  std::size_t offset_ = 0;
};

}  // namespace turtles::lab
