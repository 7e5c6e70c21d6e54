// A file descriptor that is closed when it goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace turtles::lab {

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace turtles::lab
