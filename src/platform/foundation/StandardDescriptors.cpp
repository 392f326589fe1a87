#include "platform/foundation/StandardDescriptors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vernalo::platform {
namespace {

bool allOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) return false;
  }
  return true;
}

// /dev/null, close-on-exec; -1 when it cannot be opened.
int openNull() { return ::open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC); }

// Keeps a /dev/null that landed on a standard number the host closed there, inherited as a
// standard descriptor is; closes one that landed higher. Whether it was kept.
bool keptIfStandard(int null) {
  if (null > STDERR_FILENO) {
    ::close(null);
    return false;
  }
  ::fcntl(null, F_SETFD, 0);
  return true;
}

// Replaces the low number `low`, which the calling thread holds, with /dev/null (closes it when
// /dev/null cannot be opened).
void standInWithNull(int low) {
  const int null = openNull();
  if (null < 0) {
    ::close(low);
    return;
  }
  // dup2 replaces the file on `low` at once (the number is never free meanwhile) and leaves it
  // without close-on-exec. A /dev/null that itself landed on another closed standard number
  // stands in there as well.
  if (::dup2(null, low) < 0) ::close(low);
  keptIfStandard(null);
}

}  // namespace

void takeClosedStandardDescriptors() {
  if (allOpen()) return;
  // open() takes the lowest free number, so while one of 0–2 is free it lands there. Opened
  // close-on-exec, and only one that stands in for a standard descriptor is made inheritable: a
  // program started meanwhile never inherits one that landed higher (taken by another thread).
  for (;;) {
    const int null = openNull();
    if (null < 0 || !keptIfStandard(null)) return;
  }
}

int offStandardDescriptors(int fd, NewDescriptor what) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) {
    // EINVAL: the limit itself is 3 or less.
    const int code = errno == EINVAL ? EMFILE : errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  standInWithNull(fd);
  // Until the line above the host's writes to that number reached the file.
  struct stat status {};
  if (::fstat(moved, &status) == 0 && S_ISREG(status.st_mode)) {
    if (what == NewDescriptor::emptyFile) (void)::ftruncate(moved, 0);
    (void)::lseek(moved, 0, SEEK_SET);
  }
  return moved;
}

int openOffStandardDescriptors(const char* path, int flags, mode_t mode) {
  const bool created =
      (flags & O_TMPFILE) == O_TMPFILE || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  return offStandardDescriptors(::open(path, flags, mode),
                                created ? NewDescriptor::emptyFile : NewDescriptor::kept);
}

}  // namespace vernalo::platform
