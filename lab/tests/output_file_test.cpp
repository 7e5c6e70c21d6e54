// Outputs of a run: what each kind of path gets written, whole rows only, locks between writers,
// and a failed write that keeps the rows before it.
#include "outputs/output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/process.hpp"
#include "failure_of.hpp"

namespace turtles::lab {
namespace {

namespace fs = std::filesystem;
using testing::failsWith;
using testing::failureOf;
using testing::fileText;
using testing::TempDir;

// Each row is built and written on its own, so when one fails the rows before it have already gone
// out. The newline is part of the row's text: nothing here adds one.
void writeRows(OutputFile& file, const std::vector<std::string>& rows) {
  for (const std::string& row : rows) {
    file.row().piece(row);
    file.writeRow();
  }
}

// The status is taken without following links, so a link answers "link" whatever it leads to, even
// when it dangles. A path that does not exist gives "none" and does not throw.
std::string typeOf(const fs::path& path) {
  const fs::file_status status = fs::symlink_status(path);
  if (fs::is_symlink(status)) return "link";
  if (fs::is_regular_file(status)) return "file";
  if (fs::is_fifo(status)) return "fifo";
  if (fs::is_character_file(status)) return "device";
  return fs::exists(status) ? "other" : "none";
}

TEST(OutputFileTest, EachKindOfPathIsWrittenWhereItLeads) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> make;  // prepares out, the output's name
    std::string out_type;                           // what `out` is after the rows
    const char* written;                            // the file that holds the rows, or null
  };
  // The earlier texts are 23 bytes and the new rows 8, so a file overwritten without being emptied
  // would show the old tail.
  const std::vector<Case> table{
      {"a new name", [](const fs::path&) {}, "file", "out"},
      {"an earlier file",
       [](const fs::path& dir) { std::ofstream(dir / "out") << "an earlier run, longer\n"; },
       "file", "out"},
      {"a link to a file",
       [](const fs::path& dir) {
         std::ofstream(dir / "real") << "an earlier run, longer\n";
         fs::create_symlink("real", dir / "out");
       },
       "link", "real"},
      {"a link to a link to a new name",
       [](const fs::path& dir) {
         // Both links dangle when they are made, which symlinks allow. The directory sub has to be
         // there before the output is opened, since the file is created inside it.
         fs::create_symlink("next", dir / "out");
         fs::create_symlink("sub/real", dir / "next");
         fs::create_directory(dir / "sub");
       },
       "link", "sub/real"},
      {"a link to a device",
       [](const fs::path& dir) { fs::create_symlink("/dev/null", dir / "out"); }, "link", nullptr},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir.path());
    {
      // The inner scope closes the output before the checks below look at the path and its
      // contents.
      OutputFile file((dir.path() / "out").string());
      writeRows(file, {"a,b\n", "1,2\n"});
      // Two rows of 4 bytes each. The device case expects 8 as well, so the length counts what was
      // written and is not the size that the path reports.
      EXPECT_EQ(file.length(), 8);
      EXPECT_EQ(file.isRegularFile(), c.written != nullptr);
    }
    EXPECT_EQ(typeOf(dir.path() / "out"), c.out_type);
    if (c.written != nullptr) {
      EXPECT_EQ(fileText(dir.path() / c.written), "a,b\n1,2\n");
    }
    // Checked after every case: a link to a device must not lead to the device being replaced by a
    // regular file.
    EXPECT_EQ(typeOf("/dev/null"), "device");
  }
}

TEST(OutputFileTest, APipeBehindALinkGetsTheRowsAndTheLinkStays) {
  // What /dev/stdout is: a link to /proc/self/fd/N, which leads to a pipe.
  TempDir dir;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const fs::path link = dir.path() / "stdout";
  // The link is resolved by the process that opens it, so it leads to this test's own write end of
  // the pipe.
  fs::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), link);
  {
    OutputFile file(link.string());
    EXPECT_FALSE(file.isRegularFile());
    writeRows(file, {"x\n", "y\n"});
    // The refused cut takes nothing back: both rows are still in the pipe for the read below.
    EXPECT_TRUE(failureOf([&] { file.truncate(2); }).has_value());  // a pipe cannot be cut back
  }
  ::close(ends[1]);
  // Zeroed and longer than the 4 bytes expected, so the text read is null-terminated when it
  // becomes a string.
  char text[16] = {};
  EXPECT_EQ(::read(ends[0], text, sizeof text), 4);
  ::close(ends[0]);
  EXPECT_EQ(std::string(text), "x\ny\n");
  EXPECT_EQ(typeOf(link), "link");
}

TEST(OutputFileTest, AnEarlierFileStaysUntilTheFirstRowAndANewOneGoesWithoutRows) {
  TempDir dir;
  const fs::path earlier = dir.path() / "earlier.csv";
  std::ofstream(earlier) << "an earlier run\n";
  const fs::path fresh = dir.path() / "fresh.csv";
  {
    OutputFile kept(earlier.string());
    OutputFile gone(fresh.string());
    // A row that is built but never passed to writeRow is not flushed when the file closes, so the
    // earlier file is still untouched.
    kept.row().piece("built, not written\n");
    // The new file exists from the moment it is opened. It is the closing without a row that
    // removes it.
    EXPECT_TRUE(fs::exists(fresh));
  }
  EXPECT_EQ(fileText(earlier), "an earlier run\n");
  EXPECT_FALSE(fs::exists(fresh));
  {
    OutputFile replaced(earlier.string());
    // Empties the earlier file at once, without waiting for the first row.
    replaced.clearEarlier();
    EXPECT_EQ(fileText(earlier), "");
    writeRows(replaced, {"new\n"});
  }
  EXPECT_EQ(fileText(earlier), "new\n");
  // A row that was begun and discarded never reaches the file.
  {
    OutputFile file(fresh.string());
    writeRows(file, {"1\n"});
    file.row().piece("half a ro");
    file.discardRow();
    writeRows(file, {"2\n"});
  }
  EXPECT_EQ(fileText(fresh), "1\n2\n");
}

TEST(OutputFileTest, AFileThatAnotherWriterHoldsIsRefused) {
  TempDir dir;
  const fs::path path = dir.path() / "same.csv";
  const fs::path link = dir.path() / "link.csv";
  fs::create_symlink("same.csv", link);
  // Stays open to the end of the test, so its hold on the file lasts through each attempt below.
  OutputFile first(path.string());
  writeRows(first, {"first\n"});
  // The hold is on the file and not on its name: the link is refused too, and the message gives
  // the name that was asked for.
  for (const fs::path& name : {path, link}) {
    EXPECT_TRUE(failsWith([&] { OutputFile second(name.string()); }, FailureKind::IOError,
                          "cannot open: " + name.string() + " (another turtles-lab is writing it)"))
        << name;
  }
  EXPECT_TRUE(failureOf([&] { OutputFile::reopenForAppend(path.string(), {}); }).has_value());
  EXPECT_EQ(fileText(path), "first\n");
}

TEST(OutputFileTest, AReopenedFileIsCutBackToItsLengthAndGoesOnAfterIt) {
  TempDir dir;
  const fs::path path = dir.path() / "stats.csv";
  RecordedFile kept;
  {
    OutputFile file(path.string());
    writeRows(file, {"h\n", "0\n"});
    // Recorded after "h\n0\n", at 4 bytes. The rows 1 and 2 take the file to 8, the cut brings it
    // back to 4, and "1b\n" makes it 7.
    kept = {file.length(), file.length(), file.id(), file.tailSha256()};
    writeRows(file, {"1\n", "2\n"});
    file.truncate(kept.length);
    writeRows(file, {"1b\n"});
    EXPECT_EQ(file.length(), kept.length + 3);
  }
  EXPECT_EQ(fileText(path), "h\n0\n1b\n");
  {
    const auto file = OutputFile::reopenForAppend(path.string(), kept);
    EXPECT_EQ(file->length(), kept.length);
    // The file now holds 7 bytes, yet the hash matches the record: it covers the bytes up to the
    // recorded length, not those after it.
    EXPECT_EQ(file->tailSha256(), kept.tail_sha256);
    // Nothing is cut before the first row, which is shorter than what it replaces.
    EXPECT_EQ(fileText(path), "h\n0\n1b\n");
    // "c\n" is one byte shorter than the "1b\n" it replaces. Without the cut, the last newline of
    // the old row would remain as an empty line.
    writeRows(*file, {"c\n"});
  }
  EXPECT_EQ(fileText(path), "h\n0\nc\n");

  // A file that is not the one recorded is refused, and left as it is.
  const std::string copy = (dir.path() / "copy.csv").string();
  // The copy has the same bytes as the original, so only the recorded identity can tell them
  // apart.
  fs::copy_file(path, copy);
  // The same 6 bytes in length, but different within the first 4. Its record has no identity, so
  // the refusal has to come from comparing the bytes.
  std::ofstream(dir.path() / "other.csv") << "h\n9\nc\n";
  RecordedFile other_bytes = kept;
  other_bytes.id.reset();
  // Goes in step with kMessages: entry k here must be refused with message k there.
  const std::pair<std::string, RecordedFile> kRefused[] = {
      {path.string(), {100, 100, kept.id, ""}},
      {copy, kept},
      {(dir.path() / "other.csv").string(), other_bytes},
  };
  const std::string kMessages[] = {
      path.string() + " holds 6 bytes, fewer than the 100 that the run wrote",
      copy +
          " is not the file that the run wrote: it was replaced by another file since the "
          "checkpoint; nothing was changed",
      (dir.path() / "other.csv").string() +
          " is not the file that the run wrote: its bytes up to the checkpoint's length differ "
          "from those recorded; nothing was changed",
  };
  for (std::size_t k = 0; k < std::size(kRefused); ++k) {
    const std::string& name = kRefused[k].first;
    const RecordedFile& recorded = kRefused[k].second;
    const std::string before = fileText(name);
    EXPECT_TRUE(failsWith([&] { OutputFile::reopenForAppend(name, recorded); },
                          FailureKind::IOError, kMessages[k]));
    EXPECT_EQ(fileText(name), before);
  }
  // Neither a device nor a missing file can be gone on with, and the attempt must not create the
  // missing one.
  for (const std::string& other : {std::string("/dev/null"), (dir.path() / "none").string()}) {
    EXPECT_TRUE(failureOf([&] { OutputFile::reopenForAppend(other, {}); }).has_value()) << other;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

TEST(OutputFileTest, AFailedWriteNamesTheFileAndKeepsTheWholeRows) {
  // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error comes from the
  // write and not from the open.
  EXPECT_TRUE(failsWith(
      [] {
        OutputFile file("/dev/full");
        writeRows(file, {"a row\n"});
      },
      FailureKind::IOError, "cannot write: /dev/full (errno: 28 `No space left on device`)"));

  // A file that may grow to 12 bytes: the row that would pass the limit is not left in part.
  TempDir dir;
  const fs::path path = dir.path() / "small.csv";
  // The size limit and the ignored signal belong to a process, so a child takes them on and the
  // test's own process keeps its settings.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    rlimit limit{12, 12};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    OutputFile file(path.string());
    writeRows(file, {"1234\n", "5678\n"});
    // Two rows make 10 bytes and the third would make 15. The kernel can take 2 bytes of it before
    // the limit of 12, and these must be cut off again.
    const auto full = failureOf([&] { writeRows(file, {"9abc\n"}); });
    // The child reports through its exit status alone. It leaves by _exit, which runs no
    // destructors, so the file must already be cut back when the failure is raised.
    const bool named = full && full->message() == "cannot write: " + path.string() +
                                                      " (errno: 27 `File too large`)";
    ::_exit(named && file.length() == 10 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(fileText(path), "1234\n5678\n");
}

TEST(OutputFileTest, OutputsThatAreOneFileHaveOneIdentity) {
  TempDir dir;
  const fs::path& base = dir.path();
  std::ofstream(base / "real.csv") << "x";
  fs::create_symlink("real.csv", base / "link.csv");
  // Leads to new.csv, which is never made: identity has to work for outputs that do not exist yet.
  fs::create_symlink("new.csv", base / "dangling.csv");
  fs::create_directory(base / "sub");
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> table{
      {(base / "real.csv").string(), (base / "link.csv").string(), true},
      {(base / "real.csv").string(), (base / "sub/../real.csv").string(), true},
      {(base / "new.csv").string(), (base / "dangling.csv").string(), true},
      {(base / "new.csv").string(), (base / "sub/../new.csv").string(), true},
      {(base / "new.csv").string(), (base / "new.csv.tmp").string(), false},
      {(base / "real.csv").string(), (base / "new.csv").string(), false},
      {"/dev/null", "/dev/null", true},
      {"/dev/null", "/dev/zero", false},
  };
  for (const Case& c : table) {
    EXPECT_EQ(outputIdentity(c.a) == outputIdentity(c.b), c.same) << c.a << " " << c.b;
  }
  // Standard output is the file it was opened on.
  const fs::path out = base / "stdout.txt";
  // Kept so that standard output can be put back after the comparison.
  const int saved = ::dup(STDOUT_FILENO);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT, 0644);
  ::dup2(fd, STDOUT_FILENO);
  // Compared while standard output is redirected, but checked only once it is restored, so that a
  // failure is printed where the test's output goes and not into the file.
  const bool same = outputIdentity("-") == outputIdentity(out.string());
  ::dup2(saved, STDOUT_FILENO);
  ::close(fd);
  ::close(saved);
  EXPECT_TRUE(same);
}

}  // namespace
}  // namespace turtles::lab
