// Runs the real turtles binary (or another one) in a fresh temporary directory and collects what it
// printed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace turtles::testing {

// What one run of the binary left behind.
struct ProcessResult {
  std::string out;       // standard output
  std::string err;       // standard error
  int exit_status = -1;  // exit status, or −1 when killed by a signal
  int signal = 0;        // the killing signal, or 0
  long max_rss_kib = 0;  // the most memory the process held at once, in KiB
};

// How to run the binary.
struct ProcessOptions {
  std::string program;                    // the binary to run; the turtles binary when empty
  std::vector<std::string> args;          // arguments after the program name
  std::optional<std::string> input_json;  // written as input.json unless absent
  std::string stdin_text;                 // fed to standard input, then closed
  bool close_stdin = false;               // start with standard input closed instead
  bool close_stdout = false;              // start with standard output closed
  std::string stdout_path;                // write standard output to this file instead of a pipe
  long address_space_limit = 0;           // RLIMIT_AS in bytes, 0 for none
  std::string cgroup_procs;               // the cgroup.procs file of a cgroup to run in, or empty
  int user_id = -1;                       // run as this user (needs root), −1 for the caller
  int timeout_seconds = 60;               // killed with SIGKILL after this
};

// A scratch directory, removed with its contents when it goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the binary (or `options.program`) with `options` in directory `dir`.
ProcessResult runTurtlesIn(const std::filesystem::path& dir, const ProcessOptions& options);

// Runs the binary with `options` in a new temporary directory.
ProcessResult runTurtles(const ProcessOptions& options);

// The whole content of a file; empty when it cannot be read.
std::string fileText(const std::filesystem::path& path);

// The last line of a text, without its line feed.
std::string lastLine(const std::string& text);

// The lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

// What a shell command writes to standard output (empty when it cannot be started).
std::string shellOutput(const std::string& command);

// The text with the figure of every "Computation time since last stop" line replaced by <cpu>:
// the CPU time differs from run to run, everything else of a report is reproducible.
std::string maskCpuTime(std::string text);

// The path of the built binary.
std::string turtlesBinary();

}  // namespace turtles::testing
