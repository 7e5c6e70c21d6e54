// Running turtles-lab, and reading what a run wrote, for the lab's end-to-end tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/process.hpp"

namespace turtles::testing {

// The shipped example's configuration, for the runs that a test starts from.
inline constexpr const char* kExampleConfig =
    R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200, )"
    R"("instruction_set": "anybit", "bits": 8})";

// A statistics CSV without its last column, the CPU time, which no two runs share.
inline std::string statisticsWithoutCpuSeconds(const std::string& csv) {
  return std::regex_replace(csv, std::regex(",[^,\n]*\n"), "\n");
}

// The path of the built turtles-lab.
inline std::string labBinary() {
  return TURTLES_LAB_BINARY;
}

// Runs turtles-lab with `args` in `dir`, with input.json there when `input_json` is not empty.
inline ProcessResult runLabIn(const std::filesystem::path& dir, std::vector<std::string> args,
                              const std::string& input_json = "") {
  ProcessOptions options;
  options.program = labBinary();
  options.args = std::move(args);
  if (!input_json.empty()) options.input_json = input_json;
  return runTurtlesIn(dir, options);
}

// A turtles-lab that runs while the test watches its files and sends it signals. Its standard
// output and standard error go to files in `log_dir`, its standard input is /dev/null; it is
// killed when the object goes.
class LabProcess {
 public:
  LabProcess(const std::filesystem::path& dir, const std::filesystem::path& log_dir,
             std::vector<std::string> args)
      : out_(log_dir / "lab.out"), err_(log_dir / "lab.err") {
    std::vector<std::string> argv_text{labBinary()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      for (int signal_number : {SIGINT, SIGTERM, SIGPIPE}) ::signal(signal_number, SIG_DFL);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~LabProcess() {
    if (pid_ <= 0 || waited_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LabProcess(const LabProcess&) = delete;
  LabProcess& operator=(const LabProcess&) = delete;

  void signal(int signal_number) const { ::kill(pid_, signal_number); }
  pid_t pid() const { return pid_; }

  // Whether it has not ended yet (a zombie counts as ended).
  bool running() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return stat && state != "Z";
  }

  // Waits for the end, for at most half a minute (then kills it), and gives what it printed.
  ProcessResult wait() {
    ProcessResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waited_ = true;
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = fileText(out_);
    result.err = fileText(err_);
    return result;
  }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

// The fields of a line of text, split at every `separator`.
inline std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::istringstream stream(text);
  for (std::string field; std::getline(stream, field, separator);) fields.push_back(field);
  return fields;
}

// The configurations of the golden tests, by name, with the seed each is run with.
struct GoldenCase {
  std::string name;
  std::string input_json;
  std::string seed;
};

inline GoldenCase goldenCase(const std::string& name) {
  const std::filesystem::path base = std::filesystem::path(TURTLES_SOURCE_DIR) / "tests/golden";
  std::string seed = fileText(base / (name + ".seed"));
  while (!seed.empty() && (seed.back() == '\n' || seed.back() == ' ')) seed.pop_back();
  return {name, fileText(base / (name + ".json")), seed};
}

}  // namespace turtles::testing
