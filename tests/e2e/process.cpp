/*
 * Starts a child program in a given directory, feeds its standard input and gathers both outputs,
 * the way it ended and its peak memory. runTurtlesIn does the work: it forks, applies the options
 * in the child before exec, serves the pipes from one poll loop until both outputs end or the
 * deadline passes, then reaps the child. runTurtles wraps it with a directory that lives for one
 * run. The remaining functions read files or shell output and cut or mask text for comparison.
 */
#include "e2e/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace turtles::testing {

std::string turtlesBinary() {
  return TURTLES_BINARY;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "turtles-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code overloads keep the destructor from throwing. Owner rights are added first,
  // because the entries of a directory that has lost them could not be removed.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

namespace {

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

ProcessResult runTurtlesIn(const std::filesystem::path& dir, const ProcessOptions& options) {
  // A child that ends before it has read all of its standard input must not kill the test with
  // SIGPIPE: the write fails with EPIPE instead, and the rest of the input is dropped.
  static const bool kSigpipeIgnored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  if (!kSigpipeIgnored) throw std::runtime_error("cannot ignore SIGPIPE");
  if (options.input_json) {
    std::ofstream(dir / "input.json", std::ios::binary) << *options.input_json;
  }
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_text{options.program.empty() ? turtlesBinary() : options.program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  // These pointers lead into the strings of argv_text, which must not change from here on. execv
  // finds the end of the list by the null pointer.
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(in_pipe[0], STDIN_FILENO);
    // The child has already changed directory, so a relative path here, as in cgroup_procs, is
    // resolved against dir. The parent then meets end of file on the unused output pipe, and
    // result.out stays empty.
    if (!options.stdout_path.empty()) {
      const int fd = ::open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    } else {
      ::dup2(out_pipe[1], STDOUT_FILENO);
    }
    ::dup2(err_pipe[1], STDERR_FILENO);
    // A leftover copy of in_pipe[1] would keep the child's own standard input from ever reaching
    // its end.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      ::close(fd);
    }
    if (options.close_stdin) ::close(STDIN_FILENO);
    if (options.close_stdout) ::close(STDOUT_FILENO);
    if (options.address_space_limit > 0) {
      rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                   static_cast<rlim_t>(options.address_space_limit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    // Joining the cgroup comes before the change of user, which could take away the right to write
    // this file. Exit status 125 marks a failure here, 126 one in changing user, 127 one in chdir
    // or execv.
    if (!options.cgroup_procs.empty()) {
      char pid_text[32];
      const int length =
          std::snprintf(pid_text, sizeof pid_text, "%d", static_cast<int>(::getpid()));
      const int fd = ::open(options.cgroup_procs.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || ::write(fd, pid_text, static_cast<std::size_t>(length)) != length) ::_exit(125);
      ::close(fd);
    }
    // The group goes first: after setuid to an ordinary user, setgid would be refused.
    if (options.user_id >= 0 && (::setgid(static_cast<gid_t>(options.user_id)) != 0 ||
                                 ::setuid(static_cast<uid_t>(options.user_id)) != 0)) {
      ::_exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // With blocking ends, a large stdin_text could hold the parent in write while the child is stuck
  // writing output that nobody reads.
  setNonBlocking(in_pipe[1]);
  setNonBlocking(out_pipe[0]);
  setNonBlocking(err_pipe[0]);

  ProcessResult result;
  std::size_t stdin_sent = 0;
  int stdin_fd = in_pipe[1];
  if (options.stdin_text.empty()) {
    ::close(stdin_fd);
    stdin_fd = -1;
  }
  bool out_open = true, err_open = true;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  char buffer[65536];
  while (out_open || err_open) {
    // poll returns after about 100 ms at the latest, so this check is reached even while the child
    // is silent.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int count = 0;
    if (out_open) fds[count++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[count++] = {err_pipe[0], POLLIN, 0};
    if (stdin_fd >= 0) fds[count++] = {stdin_fd, POLLOUT, 0};
    ::poll(fds, static_cast<nfds_t>(count), 100);
    for (int k = 0; k < count; ++k) {
      // Hang-ups and errors set revents without being asked for, so the read below can see end of
      // file and the write EPIPE.
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == stdin_fd) {
        const ssize_t sent = ::write(stdin_fd, options.stdin_text.data() + stdin_sent,
                                     options.stdin_text.size() - stdin_sent);
        if (sent > 0) stdin_sent += static_cast<std::size_t>(sent);
        // A failed write counts the input as fully sent, so the next test closes the pipe; EAGAIN
        // just waits for another round.
        if (sent < 0 && errno != EAGAIN) stdin_sent = options.stdin_text.size();
        if (stdin_sent == options.stdin_text.size()) {
          ::close(stdin_fd);
          stdin_fd = -1;
        }
        continue;
      }
      const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        (fds[k].fd == out_pipe[0] ? result.out : result.err).append(buffer, got);
      } else if (got == 0 || errno != EAGAIN) {
        (fds[k].fd == out_pipe[0] ? out_open : err_open) = false;
      }
    }
  }
  if (stdin_fd >= 0) ::close(stdin_fd);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ProcessResult runTurtles(const ProcessOptions& options) {
  // The directory is gone when this returns; a test that needs files the program wrote calls
  // runTurtlesIn with its own TempDir.
  TempDir dir;
  return runTurtlesIn(dir.path(), options);
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string maskCpuTime(std::string text) {
  const std::string prefix = "Computation time since last stop: ";
  for (std::size_t at = text.find(prefix); at != std::string::npos;
       at = text.find(prefix, at + 1)) {
    const std::size_t begin = at + prefix.size();
    // A figure such as 0.031 becomes <cpu>, with the unit kept; a line cut off before its unit is
    // left as it is.
    const std::size_t end = text.find(" s\n", begin);
    if (end == std::string::npos) break;
    text.replace(begin, end - begin, "<cpu>");
  }
  return text;
}

std::string lastLine(const std::string& text) {
  std::string trimmed = text;
  // Just one line feed is dropped, so a text that ends in two of them has an empty last line.
  if (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const std::size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string shellOutput(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    text.append(buffer, got);
  }
  ::pclose(pipe);
  return text;
}

}  // namespace turtles::testing
