// An output file of a run that appears only when the run succeeds: it is written as FILE.tmp and
// renamed to FILE at the end, so that a failed run leaves FILE as it was. "-" stands for
// standard output, and a device or a pipe is written directly.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "runtime/output.hpp"

namespace turtles::lab {

class OutputFile {
 public:
  // Opens the file under its temporary name; raises IOError when it cannot.
  explicit OutputFile(std::string path);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  Output& out() { return *out_; }

  // Flushes and closes the file and gives it its name; raises IOError on a failed write.
  void commit();

 private:
  std::string path_;
  std::string temporary_;  // empty when written directly
  std::FILE* stream_ = nullptr;
  bool owned_ = false;  // opened here, and closed here
  std::unique_ptr<Output> out_;
};

// The temporary name under which `path` is written.
std::string temporaryPath(const std::string& path);

}  // namespace turtles::lab
