#include "platform/foundation/StandardDescriptors.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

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

}  // namespace
}  // namespace vernalo::platform
