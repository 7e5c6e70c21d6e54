#include "outputs/compression.hpp"

#include <zlib.h>
#include <zstd.h>

#include <vector>

#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

// zlib's default: the level gzip takes.
constexpr int kGzipLevel = 6;
// libzstd's default level.
constexpr int kZstdLevel = 3;
// deflateInit2's window: 15 bits, plus 16 for a gzip header and trailer.
constexpr int kGzipWindowBits = 15 + 16;
// A short row (a statistics row, a compact best turtle) is compressed with a window that holds it
// whole and a small hash: deflateReset clears the hash and the window's links, and at zlib's
// default sizes that clearing costs more than compressing a row of a few hundred bytes.
constexpr std::size_t kShortRow = 8192;
constexpr int kShortWindowBits = 13 + 16;
constexpr int kShortMemLevel = 5;

[[noreturn]] void raiseLibraryFailure(const char* library, const char* what) {
  raise(FailureKind::IOError, std::string(library) + " cannot compress a row: " + what);
}

}  // namespace

Compression compressionOf(std::string_view path) {
  if (path.ends_with(".gz")) return Compression::Gzip;
  if (path.ends_with(".zst")) return Compression::Zstd;
  return Compression::None;
}

struct RowCompressor::State {
  Compression compression;
  z_stream deflater{};  // for long rows
  z_stream short_deflater{};
  bool deflaters_ready = false;
  ZSTD_CCtx* zstd = nullptr;
  std::vector<char> out;

  ~State() {
    if (deflaters_ready) {
      deflateEnd(&deflater);
      deflateEnd(&short_deflater);
    }
    ZSTD_freeCCtx(zstd);
  }
};

RowCompressor::RowCompressor(Compression compression) : state_(std::make_unique<State>()) {
  state_->compression = compression;
  if (compression == Compression::Gzip) {
    // A gzip header with no name and no time, so that a run's bytes are the same whenever made.
    if (deflateInit2(&state_->deflater, kGzipLevel, Z_DEFLATED, kGzipWindowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      raiseLibraryFailure("zlib", "out of memory");
    }
    if (deflateInit2(&state_->short_deflater, kGzipLevel, Z_DEFLATED, kShortWindowBits,
                     kShortMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
      deflateEnd(&state_->deflater);
      raiseLibraryFailure("zlib", "out of memory");
    }
    state_->deflaters_ready = true;
  } else if (compression == Compression::Zstd) {
    state_->zstd = ZSTD_createCCtx();
    if (state_->zstd == nullptr) raiseLibraryFailure("libzstd", "out of memory");
    ZSTD_CCtx_setParameter(state_->zstd, ZSTD_c_compressionLevel, kZstdLevel);
    // The frame says how long its text is and carries a checksum of it, as zstd(1) writes.
    ZSTD_CCtx_setParameter(state_->zstd, ZSTD_c_checksumFlag, 1);
  }
}

RowCompressor::~RowCompressor() = default;

std::string_view RowCompressor::compress(std::string_view text) {
  State& s = *state_;
  if (s.compression == Compression::Gzip) {
    z_stream& deflater = text.size() <= kShortRow ? s.short_deflater : s.deflater;
    if (deflateReset(&deflater) != Z_OK) raiseLibraryFailure("zlib", "its state is broken");
    const uLong bound = deflateBound(&deflater, static_cast<uLong>(text.size()));
    if (s.out.size() < bound) s.out.resize(bound);
    deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    deflater.avail_in = static_cast<uInt>(text.size());
    deflater.next_out = reinterpret_cast<Bytef*>(s.out.data());
    deflater.avail_out = static_cast<uInt>(s.out.size());
    if (deflate(&deflater, Z_FINISH) != Z_STREAM_END) {
      raiseLibraryFailure("zlib", "the row does not fit its bound");
    }
    return {s.out.data(), s.out.size() - deflater.avail_out};
  }
  const std::size_t bound = ZSTD_compressBound(text.size());
  if (s.out.size() < bound) s.out.resize(bound);
  const std::size_t size =
      ZSTD_compress2(s.zstd, s.out.data(), s.out.size(), text.data(), text.size());
  if (ZSTD_isError(size)) raiseLibraryFailure("libzstd", ZSTD_getErrorName(size));
  return {s.out.data(), size};
}

namespace {

[[noreturn]] void raiseTooLong(std::size_t limit) {
  raise(FailureKind::IOError,
        "its text is longer than the " + std::to_string(limit) + " bytes that can be read");
}

std::string gunzipped(std::string_view bytes, std::size_t limit) {
  std::string text;
  z_stream inflater{};
  if (inflateInit2(&inflater, kGzipWindowBits) != Z_OK) {
    raise(FailureKind::IOError, "zlib cannot start: out of memory");
  }
  struct Ender {
    z_stream& stream;
    ~Ender() { inflateEnd(&stream); }
  } ender{inflater};
  inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  inflater.avail_in = static_cast<uInt>(bytes.size());
  std::size_t whole = 0;  // the text of the members read to their end
  char buffer[1 << 16];
  for (;;) {
    inflater.next_out = reinterpret_cast<Bytef*>(buffer);
    inflater.avail_out = sizeof buffer;
    const int status = inflate(&inflater, Z_NO_FLUSH);
    text.append(buffer, sizeof buffer - inflater.avail_out);
    if (text.size() > limit) raiseTooLong(limit);
    if (status == Z_STREAM_END) {
      whole = text.size();
      if (inflater.avail_in == 0) break;
      // The next member.
      inflateReset(&inflater);
      continue;
    }
    // A member cut short by a kill ends the input where zlib asks for more.
    if (status == Z_BUF_ERROR ||
        (status == Z_OK && inflater.avail_in == 0 && inflater.avail_out != 0)) {
      break;
    }
    if (status != Z_OK) {
      raise(FailureKind::ValueError,
            std::string("not gzip: ") + (inflater.msg != nullptr ? inflater.msg : "corrupt"));
    }
  }
  text.resize(whole);
  return text;
}

std::string unzstded(std::string_view bytes, std::size_t limit) {
  std::string text;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (context == nullptr) raise(FailureKind::IOError, "libzstd cannot start: out of memory");
  struct Freer {
    ZSTD_DCtx* context;
    ~Freer() { ZSTD_freeDCtx(context); }
  } freer{context};
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  std::size_t whole = 0;  // the text of the frames read to their end
  char buffer[1 << 16];
  for (;;) {
    ZSTD_outBuffer out{buffer, sizeof buffer, 0};
    const std::size_t status = ZSTD_decompressStream(context, &out, &in);
    if (ZSTD_isError(status)) {
      raise(FailureKind::ValueError, std::string("not zstd: ") + ZSTD_getErrorName(status));
    }
    text.append(buffer, out.pos);
    if (text.size() > limit) raiseTooLong(limit);
    if (status == 0) whole = text.size();
    if (in.pos == in.size && out.pos < out.size) break;
  }
  // A frame cut short by a kill: its row is lost, as a plain file's torn row is.
  text.resize(whole);
  return text;
}

}  // namespace

std::string decompressed(std::string_view bytes, Compression compression, std::size_t limit) {
  return compression == Compression::Gzip ? gunzipped(bytes, limit) : unzstded(bytes, limit);
}

}  // namespace turtles::lab
