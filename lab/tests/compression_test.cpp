// Rows compressed a member each, and read back as one text, whole members only.
#include "outputs/compression.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/failure.hpp"

namespace turtles::lab {
namespace {

TEST(CompressionTest, TheNameDecides) {
  EXPECT_EQ(compressionOf("best.jsonl.gz"), Compression::Gzip);
  EXPECT_EQ(compressionOf("/a/b/stats.csv.zst"), Compression::Zstd);
  for (const char* plain : {"best.jsonl", "-", "gz", "stats.gzip", "x.zst.csv"}) {
    EXPECT_EQ(compressionOf(plain), Compression::None) << plain;
  }
}

TEST(CompressionTest, RowsReadBackAsOneTextAndATornLastRowIsLost) {
  const std::vector<std::string> rows = {"generation,score\n0,12\n", "1,15\n", "",
                                         std::string(200000, 'x') + "\n", "3,17\n"};
  for (const Compression compression : {Compression::Gzip, Compression::Zstd}) {
    SCOPED_TRACE(compression == Compression::Gzip ? "gzip" : "zstd");
    RowCompressor compressor(compression);
    std::string file;
    std::string text;
    std::vector<std::size_t> ends;  // where each row's member ends
    for (const std::string& row : rows) {
      if (row.empty()) continue;  // as an output writes an empty row: not at all
      file += compressor.compress(row);
      text += row;
      ends.push_back(file.size());
    }
    EXPECT_EQ(decompressed(file, compression, 1 << 20), text);
    // The same rows make the same bytes, whatever came before: a resume's members are the run's.
    RowCompressor again(compression);
    EXPECT_EQ(std::string(again.compress(rows.back())), file.substr(ends[ends.size() - 2]));
    // Cut anywhere inside the last member, the text is the rows before it.
    const std::string before = text.substr(0, text.size() - rows.back().size());
    for (std::size_t cut = ends[ends.size() - 2]; cut < file.size(); cut += 3) {
      EXPECT_EQ(decompressed(file.substr(0, cut), compression, 1 << 20), before) << cut;
    }
    EXPECT_EQ(decompressed("", compression, 1 << 20), "");
    // Too long a text is refused, not held.
    try {
      decompressed(file, compression, 1000);
      ADD_FAILURE() << "a text beyond the limit was read";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::IOError);
    }
    try {
      decompressed("plain text, not compressed\n", compression, 1 << 20);
      ADD_FAILURE() << "plain text was read as compressed";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::ValueError);
    }
  }
}

}  // namespace
}  // namespace turtles::lab
