#include "platform/net/CurlDescriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/StandardDescriptors.hpp"

namespace vernalo::platform::detail {
namespace {

// Tries at making a multi handle whose wake-up pair lies above 2: each failed try holds at least
// one of the three standard numbers, so the fourth finds none free.
constexpr int kTries = 4;

// An open descriptor and what it refers to ("socket:[…]", a path), so one closed and reused
// meanwhile counts as new.
struct Open {
  int fd = -1;
  std::string what;
  auto operator<=>(const Open&) const = default;
};

// The process's open descriptors, sorted; none when /proc cannot be read. Each is read through its
// /proc entry, never used: other threads' descriptors may be closed meanwhile.
std::optional<std::vector<Open>> openDescriptors() {
  const int folder =
      openOffStandardDescriptors("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::nullopt;
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    return std::nullopt;
  }
  std::vector<Open> found;
  while (const dirent* entry = ::readdir(listing)) {
    int fd = -1;
    const char* name = entry->d_name;
    const auto [end, error] = std::from_chars(name, name + std::strlen(name), fd);
    if (error != std::errc() || *end != '\0' || fd == folder) continue;
    char target[128];
    const ssize_t length = ::readlinkat(folder, name, target, sizeof target);
    if (length <= 0) continue;
    found.push_back({fd, std::string(target, static_cast<std::size_t>(length))});
  }
  ::closedir(listing);
  std::sort(found.begin(), found.end());
  return found;
}

// The inode of a "socket:[<inode>]" entry; nothing for any other.
std::optional<std::uint64_t> socketInode(std::string_view what) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!what.starts_with(kPrefix) || !what.ends_with(']')) return std::nullopt;
  const std::string_view digits = what.substr(kPrefix.size(), what.size() - kPrefix.size() - 1);
  std::uint64_t inode = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return inode;
}

// The state the kernel gave of `inode` in `states`, if any.
std::optional<UnixSocketState> stateOf(const std::vector<UnixSocketState>& states,
                                       std::uint64_t inode) {
  for (const UnixSocketState& state : states) {
    if (state.inode == inode) return state;
  }
  return std::nullopt;
}

bool isStandard(int fd) { return fd >= STDIN_FILENO && fd <= STDERR_FILENO; }

struct Made {
  CURLM* multi = nullptr;
  std::optional<std::pair<int, int>> pair;  // its proven wake-up pair, marked
};

// curl_multi_init(), and its wake-up pair, where proven, marked close-on-exec (see
// multiHandleAboveStandard).
Made multiWithMarkedPair(const CurlLibrary& curl) {
  const auto before = openDescriptors();
  Made made{curl.curl_multi_init(), std::nullopt};
  if (made.multi == nullptr || !before) return made;
  const auto after = openDescriptors();
  if (!after) return made;
  std::vector<Open> appeared;
  std::set_difference(after->begin(), after->end(), before->begin(), before->end(),
                      std::back_inserter(appeared));
  std::vector<AppearedSocket> sockets;
  std::vector<std::uint64_t> inodes;
  for (const Open& entry : appeared) {
    if (const auto inode = socketInode(entry.what)) {
      sockets.push_back({entry.fd, std::nullopt, std::nullopt});
      inodes.push_back(*inode);
    }
  }
  if (sockets.size() < 2) return made;
  const auto first = unixSocketStates(inodes);
  if (!first) return made;
  curl.curl_multi_wakeup(made.multi);
  const auto second = unixSocketStates(inodes);
  if (!second) return made;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].before = stateOf(*first, inodes[i]);
    sockets[i].after = stateOf(*second, inodes[i]);
  }
  made.pair = provenWakePair(sockets);
  if (made.pair) {
    // curl's own descriptors: no other thread closes them while the handle lives.
    ::fcntl(made.pair->first, F_SETFD, FD_CLOEXEC);
    ::fcntl(made.pair->second, F_SETFD, FD_CLOEXEC);
  }
  return made;
}

}  // namespace

curl_socket_t openSessionSocket(void* /*unused*/, curlsocktype /*purpose*/,
                                curl_sockaddr* address) {
  takeClosedStandardDescriptors();
  const int fd = offStandardDescriptors(
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol));
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

std::optional<std::pair<int, int>> provenWakePair(const std::vector<AppearedSocket>& appeared) {
  std::optional<std::pair<int, int>> proven;
  int qualified = 0;
  for (std::size_t i = 0; i < appeared.size(); ++i) {
    for (std::size_t j = i + 1; j < appeared.size(); ++j) {
      const AppearedSocket& a = appeared[i];
      const AppearedSocket& b = appeared[j];
      if (!a.before || !a.after || !b.before || !b.after) continue;
      const auto peers = [](const UnixSocketState& x, const UnixSocketState& y) {
        return x.type == SOCK_STREAM && y.type == SOCK_STREAM && x.peer == y.inode &&
               y.peer == x.inode && x.inode != 0 && y.inode != 0;
      };
      if (!peers(*a.before, *b.before) || !peers(*a.after, *b.after)) continue;
      if (a.before->inode != a.after->inode || b.before->inode != b.after->inode) continue;
      const auto took = [](const AppearedSocket& s, std::uint32_t bytes) {
        return s.after->queued >= s.before->queued && s.after->queued - s.before->queued == bytes;
      };
      if ((took(a, 1) && took(b, 0)) || (took(a, 0) && took(b, 1))) {
        ++qualified;
        proven = std::make_pair(a.fd, b.fd);
      }
    }
  }
  if (qualified != 1) return std::nullopt;
  return proven;
}

CURLM* makeMultiHandle(const CurlLibrary& curl) {
  takeClosedStandardDescriptors();
  return multiHandleAboveStandard(curl);
}

CURLM* multiHandleAboveStandard(const CurlLibrary& curl) {
  // One at a time across the process: a pair another session made meanwhile would appear beside
  // this one and take its own wake-up byte, and neither would be proven.
  static auto* const making = new std::mutex();
  const std::lock_guard lock(*making);
  std::vector<CURLM*> held;
  CURLM* multi = nullptr;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    const Made made = multiWithMarkedPair(curl);
    multi = made.multi;
    const bool onStandard =
        made.pair && (isStandard(made.pair->first) || isStandard(made.pair->second));
    if (multi == nullptr || !onStandard || attempt == kTries) break;
    // Held until the end, so its standard numbers are not free for the next try.
    held.push_back(multi);
    multi = nullptr;
  }
  for (CURLM* standard : held) curl.curl_multi_cleanup(standard);
  // The standard numbers those pairs held are free again: /dev/null stands in for the host's
  // closed streams there, as at the start.
  if (!held.empty()) takeClosedStandardDescriptors();
  return multi;
}

}  // namespace vernalo::platform::detail
