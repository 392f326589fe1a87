#include "platform/foundation/StandardDescriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace vernalo::platform {
namespace {

bool allOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) return false;
  }
  return true;
}

}  // namespace

void takeClosedStandardDescriptors() {
  if (allOpen()) return;
  // open() takes the lowest free number, so while one of 0–2 is free it lands there. Opened
  // close-on-exec, and only one that stands in for a standard descriptor is made inheritable: a
  // program started meanwhile never inherits one that landed higher (taken by another thread).
  for (;;) {
    const int fd = ::open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    if (fd > STDERR_FILENO) {
      ::close(fd);
      return;
    }
    ::fcntl(fd, F_SETFD, 0);
  }
}

}  // namespace vernalo::platform
