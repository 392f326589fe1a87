#include "platform/net/CurlDescriptors.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/CurlNetworkThreads.hpp"

// curl's multi handle makes a socket pair to be woken through, without close-on-exec: only that
// pair is marked, found by proof (its two sockets are each other's peer and take the byte a wake-up
// sends), and a pair that took a standard number is made again above 2.

namespace vernalo::platform::detail {
namespace {

UnixSocketState stream(std::uint64_t inode, std::uint64_t peer, std::uint32_t queued) {
  return UnixSocketState{inode, SOCK_STREAM, peer, queued};
}

AppearedSocket seen(int fd, std::optional<UnixSocketState> before,
                    std::optional<UnixSocketState> after) {
  return AppearedSocket{fd, before, after};
}

TEST(CurlWakePairProof, OnlyTheOnePairThatTookTheWakeUpByteIsCurls) {
  using Pair = std::optional<std::pair<int, int>>;
  struct Case {
    const char* name;
    std::vector<AppearedSocket> appeared;
    Pair expected;
  };
  const Case cases[] = {
      {"curl's pair alone",
       {seen(7, stream(10, 11, 0), stream(10, 11, 1)),
        seen(8, stream(11, 10, 0), stream(11, 10, 0))},
       std::make_pair(7, 8)},
      {"the byte in the other end",
       {seen(7, stream(10, 11, 0), stream(10, 11, 0)),
        seen(8, stream(11, 10, 0), stream(11, 10, 1))},
       std::make_pair(7, 8)},
      {"beside a host's pair that took nothing",
       {seen(5, stream(20, 21, 0), stream(20, 21, 0)),
        seen(7, stream(10, 11, 0), stream(10, 11, 1)),
        seen(6, stream(21, 20, 0), stream(21, 20, 0)),
        seen(8, stream(11, 10, 0), stream(11, 10, 0))},
       std::make_pair(7, 8)},
      {"a host's pair alone, no byte",
       {seen(5, stream(20, 21, 0), stream(20, 21, 0)),
        seen(6, stream(21, 20, 0), stream(21, 20, 0))},
       std::nullopt},
      {"two pairs took a byte",
       {seen(5, stream(20, 21, 0), stream(20, 21, 1)),
        seen(6, stream(21, 20, 0), stream(21, 20, 0)),
        seen(7, stream(10, 11, 0), stream(10, 11, 1)),
        seen(8, stream(11, 10, 0), stream(11, 10, 0))},
       std::nullopt},
      {"two bytes, not one",
       {seen(7, stream(10, 11, 0), stream(10, 11, 2)),
        seen(8, stream(11, 10, 0), stream(11, 10, 0))},
       std::nullopt},
      {"a byte in each end",
       {seen(7, stream(10, 11, 0), stream(10, 11, 1)),
        seen(8, stream(11, 10, 0), stream(11, 10, 1))},
       std::nullopt},
      {"not each other's peer",
       {seen(7, stream(10, 12, 0), stream(10, 12, 1)),
        seen(8, stream(11, 10, 0), stream(11, 10, 0))},
       std::nullopt},
      {"datagram sockets",
       {seen(7, UnixSocketState{10, SOCK_DGRAM, 11, 0}, UnixSocketState{10, SOCK_DGRAM, 11, 1}),
        seen(8, UnixSocketState{11, SOCK_DGRAM, 10, 0}, UnixSocketState{11, SOCK_DGRAM, 10, 0})},
       std::nullopt},
      {"gone before the wake-up was seen",
       {seen(7, stream(10, 11, 0), std::nullopt), seen(8, stream(11, 10, 0), stream(11, 10, 0))},
       std::nullopt},
      {"the kernel told nothing",
       {seen(7, std::nullopt, std::nullopt), seen(8, std::nullopt, std::nullopt)},
       std::nullopt},
      {"a number reused by another socket meanwhile",
       {seen(7, stream(10, 11, 0), stream(12, 11, 1)),
        seen(8, stream(11, 10, 0), stream(11, 10, 0))},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(provenWakePair(c.appeared), c.expected) << c.name;
  }
}

// The process's descriptors and what each leads to.
std::map<int, std::string> descriptors() {
  std::map<int, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error) found[std::stoi(entry.path().filename().string())] = target.string();
  }
  return found;
}

bool isDevNull(int fd) {
  struct stat seen {};
  struct stat null {};
  return ::fstat(fd, &seen) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(seen.st_mode) &&
         seen.st_rdev == null.st_rdev;
}

// With standard numbers free (the host closed them just before), the multi handle's wake-up pair
// still lies above 2, close-on-exec; the standard numbers are left with /dev/null or closed, never
// a socket. The control: with none closed the pair is made and marked at the first try.
TEST(CurlWakePairProof, APairThatTookAStandardNumberIsMadeAgainAboveIt) {
  const auto curl = initCurlOnce();
  ASSERT_TRUE(curl) << curl.error();
  const std::vector<std::vector<int>> cases = {{}, {0}, {2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    std::vector<int> kept;
    std::fflush(stdout);
    std::fflush(stderr);
    for (const int fd : closed) {
      kept.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
      ::close(fd);
    }
    const auto before = descriptors();
    CURLM* multi = multiHandleAboveStandard(**curl);
    const auto after = descriptors();
    std::vector<std::pair<int, int>> appeared;  // socket, its descriptor flags
    std::vector<std::string> onStandard;
    for (const auto& [fd, what] : after) {
      const auto was = before.find(fd);
      if (was != before.end() && was->second == what) continue;
      if (fd <= STDERR_FILENO && !isDevNull(fd)) onStandard.push_back(what);
      if (what.starts_with("socket:[")) appeared.emplace_back(fd, ::fcntl(fd, F_GETFD));
    }
    if (multi != nullptr) (*curl)->curl_multi_cleanup(multi);
    for (std::size_t i = 0; i < closed.size(); ++i) {
      ::dup2(kept[i], closed[i]);
      ::close(kept[i]);
    }
    ASSERT_NE(multi, nullptr);
    EXPECT_TRUE(onStandard.empty()) << ::testing::PrintToString(onStandard);
    ASSERT_EQ(appeared.size(), 2U);
    for (const auto& [fd, flags] : appeared) {
      EXPECT_GT(fd, STDERR_FILENO);
      EXPECT_EQ(flags, FD_CLOEXEC) << fd;
    }
  }
}

// Sessions open their networks on threads of their own, at any moment: handles made on several
// threads at once each have their pair proven and marked, none left inheritable.
TEST(CurlWakePairProof, HandlesMadeOnSeveralThreadsAtOnceAreEachMarked) {
  const auto curl = initCurlOnce();
  ASSERT_TRUE(curl) << curl.error();
  constexpr int kThreads = 6;
  constexpr int kHandlesEach = 5;
  const auto before = descriptors();
  std::vector<std::vector<CURLM*>> made(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kHandlesEach; ++i) made[t].push_back(makeMultiHandle(**curl));
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::size_t sockets = 0;
  std::vector<int> inherited;
  for (const auto& [fd, what] : descriptors()) {
    const auto was = before.find(fd);
    if ((was != before.end() && was->second == what) || !what.starts_with("socket:[")) continue;
    ++sockets;
    if (::fcntl(fd, F_GETFD) != FD_CLOEXEC) inherited.push_back(fd);
  }
  for (const auto& handles : made) {
    for (CURLM* multi : handles) (*curl)->curl_multi_cleanup(multi);
  }
  EXPECT_EQ(sockets, 2U * kThreads * kHandlesEach);
  EXPECT_TRUE(inherited.empty()) << inherited.size() << " of " << sockets << " inheritable";
}

}  // namespace
}  // namespace vernalo::platform::detail
