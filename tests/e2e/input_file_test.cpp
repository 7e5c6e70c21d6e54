// input.json that is no small plain file: a hundred megabytes of ignored content, a device, a FIFO
// that delivers a configuration, a FIFO or a file that never ends. Each ends with its run or with
// the program's own failure report, within the memory bound and the time bound of its test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/process.hpp"
#include "memory_cgroup.hpp"
#include "sanitizer.hpp"

namespace turtles::testing {
namespace {

namespace fs = std::filesystem;

std::string report(const std::string& message, const std::string& kind) {
  return "Error: unhandled exception: " + message + " [" + kind + "]";
}

const std::string kEndOfInputReport = report("EOF reached", "EOFError");
const std::string kTooLargeReport = report("errno: 27 `File too large`", "IOError");
const std::string kCannotOpenReport = report("cannot open: input.json", "IOError");

// The address-space bound of the runs that would read without end: the program needs less than
// 8 MiB, so about 120 MiB of text fit, and reading them takes about a second.
constexpr long kStreamLimit = 256L << 20;
// Such a run is killed after this, which is far longer than it needs even on a loaded machine.
constexpr int kStreamTimeoutSeconds = 120;

// The report on standard error is the two lines of one failure, and the program was not killed.
void expectReport(const ProcessResult& result, const std::string& second_line,
                  const std::string& context) {
  EXPECT_EQ(result.signal, 0) << context << "\nstderr:\n" << result.err;
  EXPECT_EQ(result.exit_status, 1) << context << "\nstderr:\n" << result.err;
  EXPECT_EQ(linesOf(result.err).size(), 2U) << context << "\nstderr:\n" << result.err;
  EXPECT_EQ(lastLine(result.err), second_line) << context;
}

std::string shippedConfiguration() {
  return fileText(fs::path(TURTLES_SOURCE_DIR) / "input.json");
}

// The masked output of a run of the shipped configuration, as a regular file, with seed 42.
std::string shippedRunOutput() {
  ProcessOptions options;
  options.args = {"42"};
  options.input_json = shippedConfiguration();
  const ProcessResult result = runTurtles(options);
  EXPECT_EQ(lastLine(result.err), kEndOfInputReport);
  return maskCpuTime(result.out);
}

// A child process that opens a file for writing (so that a FIFO waits for its reader) and then
// writes a text once, writes it again and again until the reader goes away, or makes the file
// longer and longer without writing a byte. It is killed when the writer goes.
class Writer {
 public:
  enum class Mode { Once, Repeat, Extend };

  Writer(const fs::path& path, Mode mode, const std::string& text) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    // A write to a FIFO whose reader has gone fails instead of killing the writer.
    ::signal(SIGPIPE, SIG_IGN);
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) ::_exit(1);
    if (mode == Mode::Extend) {
      // A sparse file: it grows by a mebibyte a step and takes no room on the disk.
      for (off_t size = 1 << 20; size <= (off_t{1} << 40); size += 1 << 20) {
        if (::ftruncate(fd, size) != 0) ::_exit(1);
      }
      ::pause();
    }
    do {
      for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t count = ::write(fd, text.data() + sent, text.size() - sent);
        if (count <= 0) ::_exit(0);
        sent += static_cast<std::size_t>(count);
      }
    } while (mode == Mode::Repeat);
    ::close(fd);
    ::_exit(0);
  }
  ~Writer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(InputFileTest, AHundredMegabyteFileWithAnIgnoredArrayRunsInTwiceItsSize) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  }
  // The shipped configuration with an ignored member: an array of 52 million zeros.
  TempDir dir;
  const std::string shipped = shippedConfiguration();
  const std::size_t close = shipped.rfind('}');
  ASSERT_NE(close, std::string::npos);
  {
    std::string chunk;
    for (int i = 0; i < 1000000; ++i) chunk += "0,";
    std::ofstream file(dir.path() / "input.json", std::ios::binary);
    file << shipped.substr(0, close) << ", \"ignored\": [";
    for (int i = 0; i < 52; ++i) file << chunk;
    file << "0]" << shipped.substr(close);
    ASSERT_TRUE(file.good());
  }
  const auto size = static_cast<long>(fs::file_size(dir.path() / "input.json"));
  ASSERT_GT(size, 100000000L);

  // Room for the text twice and a half, and for the program.
  ProcessOptions options;
  options.args = {"42"};
  options.address_space_limit = size * 5 / 2 + (32L << 20);
  options.timeout_seconds = 120;
  const ProcessResult result = runTurtlesIn(dir.path(), options);
  expectReport(result, kEndOfInputReport, "100 MB file");
  EXPECT_TRUE(maskCpuTime(result.out) == shippedRunOutput())
      << "the ignored member changed the run";
  EXPECT_LE(result.max_rss_kib * 1024, 2 * size) << "peak resident memory";
}

TEST(InputFileTest, ADeviceIsNoConfiguration) {
  for (const char* device : {"/dev/zero", "/dev/null", "/dev/urandom"}) {
    TempDir dir;
    fs::create_symlink(device, dir.path() / "input.json");
    ProcessOptions options;
    options.args = {"42"};
    // A reader that read the device would be stopped by the bound, or by the time out.
    if (!kUnderAddressSanitizer) options.address_space_limit = kStreamLimit;
    options.timeout_seconds = kStreamTimeoutSeconds;
    const ProcessResult result = runTurtlesIn(dir.path(), options);
    expectReport(result, kCannotOpenReport, device);
    EXPECT_EQ(result.out, "") << device;
  }
}

TEST(InputFileTest, AFifoThatDeliversTheShippedConfigurationLoads) {
  TempDir dir;
  const fs::path path = dir.path() / "input.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const Writer writer(path, Writer::Mode::Once, shippedConfiguration());
  ASSERT_TRUE(writer.started());
  ProcessOptions options;
  options.args = {"42"};
  const ProcessResult result = runTurtlesIn(dir.path(), options);
  expectReport(result, kEndOfInputReport, "FIFO");
  EXPECT_TRUE(maskCpuTime(result.out) == shippedRunOutput()) << "not the run that a file gives";
}

TEST(InputFileTest, TextWithoutEndIsTooLarge) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  }
  struct Case {
    std::string name;
    bool fifo;
    Writer::Mode mode;
  };
  const Case kCases[] = {
      {"a FIFO fed without end", true, Writer::Mode::Repeat},
      // It grows faster than it can be read, or has outgrown the bound before it is opened.
      {"a file that keeps growing", false, Writer::Mode::Extend},
  };
  std::string lines;
  for (int i = 0; i < 32768; ++i) lines += "y\n";
  for (const Case& c : kCases) {
    TempDir dir;
    const fs::path path = dir.path() / "input.json";
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << c.name;
    } else {
      std::ofstream(path).close();
    }
    const Writer writer(path, c.mode, lines);
    ASSERT_TRUE(writer.started()) << c.name;
    if (!c.fifo) {
      // The file must have begun to grow, or the reader could find it empty and finished.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (fs::file_size(path) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_GT(fs::file_size(path), 0U) << c.name << ": the writer never began";
    }
    ProcessOptions options;
    options.args = {"42"};
    options.address_space_limit = kStreamLimit;
    options.timeout_seconds = kStreamTimeoutSeconds;
    const ProcessResult result = runTurtlesIn(dir.path(), options);
    expectReport(result, kTooLargeReport, c.name);
    EXPECT_EQ(result.out, "") << c.name;
  }
}

// A string value is kept by the reader and copied once more into the configuration: a file of one
// 100 MB string under an address-space limit that holds it twice but not three times is too large,
// as a file beyond the bound is, where it once ran out of memory; with room for the copy it loads.
TEST(InputFileTest, AStringWhoseCopyCannotBeHeldIsTooLarge) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  }
  TempDir dir;
  {
    std::ofstream file(dir.path() / "input.json", std::ios::binary);
    file << R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200, "bits": 8,)"
         << R"( "instruction_set": ")"
         << std::string(100'000'000, 'a')  // NOLINT(bugprone-string-constructor): a long name
         << "\"}";
    ASSERT_TRUE(file.good());
  }
  struct Case {
    long limit_kib;
    std::string report;
  };
  const Case cases[] = {
      {250000, kTooLargeReport},
      {320000, report("Unknown instruction set.", "Defect")},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.args = {"42"};
    options.address_space_limit = c.limit_kib * 1024;
    options.timeout_seconds = 120;
    const ProcessResult result = runTurtlesIn(dir.path(), options);
    expectReport(result, c.report, "under ulimit -v " + std::to_string(c.limit_kib));
  }
}

// A container's memory limit binds the reader as the address-space limit does: a FIFO without end
// in a cgroup of 256 MiB is too large before the kernel would kill the process.
TEST(InputFileTest, TextWithoutEndIsTooLargeInACgroup) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's quarantine holds the text's freed storage beyond what the "
                    "reader counts";
  }
  const MemoryCgroup cgroup(kStreamLimit);
  if (!cgroup.made()) GTEST_SKIP() << "no memory cgroup can be made here: " << cgroup.whyNot();
  std::string lines;
  for (int i = 0; i < 32768; ++i) lines += "y\n";
  TempDir dir;
  const fs::path path = dir.path() / "input.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const Writer writer(path, Writer::Mode::Repeat, lines);
  ASSERT_TRUE(writer.started());
  ProcessOptions options;
  options.args = {"42"};
  options.cgroup_procs = cgroup.procsFile();
  options.timeout_seconds = kStreamTimeoutSeconds;
  const ProcessResult result = runTurtlesIn(dir.path(), options);
  EXPECT_EQ(result.signal, 0) << "killed by the kernel";
  expectReport(result, kTooLargeReport, "a FIFO without end in a cgroup");
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace turtles::testing
