#include "platform/net/CurlDescriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/StandardDescriptors.hpp"

namespace vernalo::platform::detail {
namespace {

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
  const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

bool isUnixSocketWithoutCloseOnExec(const Open& open) {
  if (!open.what.starts_with("socket:")) return false;
  const int fd = open.fd;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags == -1 || (flags & FD_CLOEXEC) != 0) return false;
  int domain = 0;
  socklen_t length = sizeof domain;
  return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

}  // namespace

curl_socket_t openSessionSocket(void* /*unused*/, curlsocktype /*purpose*/,
                                curl_sockaddr* address) {
  takeClosedStandardDescriptors();
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

CURLM* makeMultiHandle(const CurlLibrary& curl) {
  takeClosedStandardDescriptors();
  const auto before = openDescriptors();
  CURLM* multi = curl.curl_multi_init();
  const auto after = before ? openDescriptors() : std::nullopt;
  if (!after) return multi;
  std::vector<Open> appeared;
  std::set_difference(after->begin(), after->end(), before->begin(), before->end(),
                      std::back_inserter(appeared));
  for (const Open& entry : appeared) {
    if (isUnixSocketWithoutCloseOnExec(entry)) ::fcntl(entry.fd, F_SETFD, FD_CLOEXEC);
  }
  return multi;
}

}  // namespace vernalo::platform::detail
