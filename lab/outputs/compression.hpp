// Outputs written compressed, by the suffix of their name: ".gz" by zlib (gzip), ".zst" by
// libzstd. Each row an output writes (a generation's records) is one gzip member or one zstd
// frame of its own: the file is a sequence of them, which gzip -d, zstd -d and Python's readers
// take as one stream. A file so written ends after a whole row as a plain one does, so that it is
// cut back and appended on resume by its length as any output is, and a kill loses at most the
// member being written.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace turtles::lab {

enum class Compression { None, Gzip, Zstd };

// The compression that an output's name asks for; none for "-".
Compression compressionOf(std::string_view path);

// Compresses one row after another, each into a member or frame of its own; the compressor's
// state and its output's room are kept from row to row, so that after the first rows
// compressing allocates nothing.
class RowCompressor {
 public:
  explicit RowCompressor(Compression compression);
  ~RowCompressor();
  RowCompressor(const RowCompressor&) = delete;
  RowCompressor& operator=(const RowCompressor&) = delete;

  // The compressed form of `text`, valid until the next call. Raises IOError when the library
  // fails (it runs out of memory).
  std::string_view compress(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The text of a compressed output's bytes, `compression` not None: every whole member or frame,
// and what can be read of a last one that a kill cut short. Raises ValueError when the bytes are
// no such stream, or IOError when the text would exceed `limit` bytes.
std::string decompressed(std::string_view bytes, Compression compression, std::size_t limit);

}  // namespace turtles::lab
