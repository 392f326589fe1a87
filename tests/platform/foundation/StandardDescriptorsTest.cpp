#include "platform/foundation/StandardDescriptors.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

bool isDevNull(int fd) {
  struct stat seen {};
  struct stat null {};
  return ::fstat(fd, &seen) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(seen.st_mode) &&
         seen.st_rdev == null.st_rdev;
}

std::size_t openDescriptorCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Closes the given standard descriptors for a test (kept aside, then put back).
class ClosedStandardDescriptors {
 public:
  explicit ClosedStandardDescriptors(std::vector<int> closed) : closed_(std::move(closed)) {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : closed_) {
      kept_.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
      ::close(fd);
    }
  }
  ~ClosedStandardDescriptors() {
    for (std::size_t i = 0; i < closed_.size(); ++i) {
      ::dup2(kept_[i], closed_[i]);
      ::close(kept_[i]);
    }
  }

 private:
  std::vector<int> closed_;
  std::vector<int> kept_;
};

TEST(StandardDescriptorsTest, EachClosedStandardDescriptorGetsDevNullKeptAcrossExec) {
  const std::vector<std::vector<int>> cases = {{0}, {2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    std::vector<bool> nullAfter;
    std::vector<int> flagsAfter;
    bool closedBefore = true;
    {
      ClosedStandardDescriptors scope(closed);
      for (int fd : closed) closedBefore = closedBefore && ::fcntl(fd, F_GETFD) == -1;
      takeClosedStandardDescriptors();
      for (int fd : closed) {
        nullAfter.push_back(isDevNull(fd));
        flagsAfter.push_back(::fcntl(fd, F_GETFD));
      }
    }
    SCOPED_TRACE(::testing::PrintToString(closed));
    EXPECT_TRUE(closedBefore);
    for (std::size_t i = 0; i < closed.size(); ++i) {
      EXPECT_TRUE(nullAfter[i]) << closed[i];
      EXPECT_EQ(flagsAfter[i], 0) << closed[i] << ": a standard descriptor is inherited";
    }
  }
}

TEST(StandardDescriptorsTest, NothingIsOpenedWhileTheStandardDescriptorsAreOpen) {
  const std::size_t before = openDescriptorCount();
  const bool wasNull = isDevNull(STDERR_FILENO);
  takeClosedStandardDescriptors();
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_EQ(isDevNull(STDERR_FILENO), wasNull);
}

// A file "stored" in the sandbox holding "stored bytes".
std::filesystem::path storedFile(const testing::TestSandbox& sandbox) {
  const std::filesystem::path stored = sandbox.root() / "stored";
  std::ofstream(stored) << "stored bytes";
  return stored;
}

// The whole content of the file open on `fd`, read from its start.
std::string contentAt(int fd) {
  std::string content;
  char buffer[256];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// A descriptor the kernel answers as 0, 1 or 2 (the host closed that number) is moved above 2,
// close-on-exec, and /dev/null stands in on the low number, inherited across exec like the
// standard descriptor it replaces; one answered above 2 is used as it is, and nothing else opened.
TEST(OffStandardDescriptors, ADescriptorOnAStandardNumberMovesAboveAndDevNullStandsInThere) {
  testing::TestSandbox sandbox;
  const std::filesystem::path stored = storedFile(sandbox);
  struct Opening {
    const char* name;
    std::function<int(int index)> open;
    bool regular;
  };
  const Opening openings[] = {
      {"a file it creates",
       [&](int index) {
         const auto path = sandbox.root() / ("created-" + std::to_string(index));
         return openOffStandardDescriptors(
             path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
       },
       true},
      {"an unnamed file",
       [&](int) {
         return openOffStandardDescriptors(sandbox.root().c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC,
                                           0600);
       },
       true},
      {"a file it reads",
       [&](int) { return openOffStandardDescriptors(stored.c_str(), O_RDONLY | O_CLOEXEC); }, true},
      {"a folder",
       [&](int) {
         return openOffStandardDescriptors(sandbox.root().c_str(),
                                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
       },
       false},
      {"a socket",
       [](int) { return offStandardDescriptors(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); },
       false},
  };
  // -1: none closed, so the kernel answers a number above 2.
  const int lows[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, -1};
  int index = 0;
  for (const Opening& opening : openings) {
    for (const int low : lows) {
      SCOPED_TRACE(std::string(opening.name) + ", returned as " +
                   (low < 0 ? std::string("3 or above") : std::to_string(low)));
      int fd = -1;
      int fdFlags = -1;
      bool regular = false;
      std::size_t added = 0;
      bool lowIsNull = false;
      int lowFlags = -1;
      {
        ClosedStandardDescriptors scope(low < 0 ? std::vector<int>{} : std::vector<int>{low});
        const std::size_t before = openDescriptorCount();
        fd = opening.open(index++);
        added = openDescriptorCount() - before;
        fdFlags = ::fcntl(fd, F_GETFD);
        struct stat status {};
        regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        if (low >= 0) {
          lowIsNull = isDevNull(low);
          lowFlags = ::fcntl(low, F_GETFD);
        }
        if (fd >= 0) ::close(fd);
      }
      EXPECT_GT(fd, STDERR_FILENO);
      EXPECT_EQ(fdFlags, FD_CLOEXEC);
      EXPECT_EQ(regular, opening.regular);
      if (low >= 0) {
        EXPECT_TRUE(lowIsNull);
        EXPECT_EQ(lowFlags, 0) << "a standard descriptor is inherited";
        EXPECT_EQ(added, 2U);  // the descriptor, and /dev/null in its low place
      } else {
        EXPECT_EQ(added, 1U);
      }
    }
  }
}

// What the host did through the low number in the instant the descriptor held it is undone: a
// file just created is empty again, a file being read is read from its start; and the host's later
// writes there reach /dev/null. The control: a descriptor above 2 keeps its offset as it is.
TEST(OffStandardDescriptors, WhatTheHostDidThroughTheLowNumberMeanwhileIsUndone) {
  testing::TestSandbox sandbox;
  const std::filesystem::path stored = storedFile(sandbox);
  struct Case {
    const char* name;
    bool closeLow;
    bool created;
    std::string expected;  // the file's content as the SDK then sees it
  };
  const Case cases[] = {
      {"a file just created", true, true, "record"},
      {"a file being read", true, false, "stored bytes"},
      {"a file being read above 2", false, false, "bytes"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    int fd = -1;
    {
      ClosedStandardDescriptors scope(c.closeLow ? std::vector<int>{STDOUT_FILENO}
                                                 : std::vector<int>{});
      const auto path = sandbox.root() / ("created-" + std::to_string(index++));
      const int opened = c.created
                             ? ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                             : ::open(stored.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(opened, 0);
      char taken[7];
      if (c.created) {
        // The host's line, through its standard output.
        ASSERT_EQ(::write(opened, "HOST-LINE\n", 10), 10);
      } else {
        ASSERT_EQ(::read(opened, taken, sizeof taken), 7);
      }
      fd = offStandardDescriptors(opened,
                                  c.created ? NewDescriptor::emptyFile : NewDescriptor::kept);
      if (c.closeLow) {
        EXPECT_EQ(::write(STDOUT_FILENO, "HOST-LINE\n", 10), 10);  // into /dev/null
      }
      if (c.created) {
        EXPECT_EQ(::write(fd, "record", 6), 6);
        seen = contentAt(fd);
      } else {
        char rest[64];
        const ssize_t n = ::read(fd, rest, sizeof rest);
        if (n > 0) seen.assign(rest, static_cast<std::size_t>(n));
      }
      ::close(fd);
    }
    EXPECT_EQ(seen, c.expected);
  }
}

// With no number above 2 free (the descriptor limit), the descriptor answered on a standard number
// is closed again and the open fails with EMFILE, as an open beyond the limit does.
TEST(OffStandardDescriptors, WithNoNumberAboveTwoFreeTheOpenFailsAndTheLowNumberIsFreeAgain) {
  testing::TestSandbox sandbox;
  const std::filesystem::path stored = storedFile(sandbox);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  int fd = -1;
  int code = 0;
  int lowFlags = 0;
  {
    ClosedStandardDescriptors scope({STDERR_FILENO});
    rlimit tight = before;
    tight.rlim_cur = STDERR_FILENO + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    fd = openOffStandardDescriptors(stored.c_str(), O_RDONLY | O_CLOEXEC);
    code = errno;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    lowFlags = ::fcntl(STDERR_FILENO, F_GETFD);
  }
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(code, EMFILE);
  EXPECT_EQ(lowFlags, -1) << "the standard number is free again";
}

}  // namespace
}  // namespace vernalo::platform
