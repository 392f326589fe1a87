#include "platform/net/UnixSocketStates.hpp"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/foundation/StandardDescriptors.hpp"

namespace vernalo::platform::detail {
namespace {

// Accepted by the kernel in place of a socket's cookie: "any socket of that inode".
constexpr std::uint32_t kNoCookie = ~0U;

struct Request {
  nlmsghdr header;
  unix_diag_req body;
};

// Closes the netlink socket on scope exit.
struct Netlink {
  int fd = -1;
  ~Netlink() {
    if (fd >= 0) ::close(fd);
  }
};

// The state in one answer of the kernel (a unix_diag_msg and its attributes).
UnixSocketState stateIn(const nlmsghdr* message) {
  const auto* described = static_cast<const unix_diag_msg*>(NLMSG_DATA(message));
  UnixSocketState state;
  state.inode = described->udiag_ino;
  state.type = described->udiag_type;
  const auto* at = reinterpret_cast<const char*>(described) + NLMSG_ALIGN(sizeof *described);
  const auto* end = reinterpret_cast<const char*>(message) + message->nlmsg_len;
  while (at + NLA_HDRLEN <= end) {
    nlattr attribute{};
    std::memcpy(&attribute, at, sizeof attribute);
    if (attribute.nla_len < NLA_HDRLEN || at + attribute.nla_len > end) break;
    const char* value = at + NLA_HDRLEN;
    const std::size_t length = attribute.nla_len - NLA_HDRLEN;
    if (attribute.nla_type == UNIX_DIAG_PEER && length >= sizeof(std::uint32_t)) {
      std::uint32_t peer = 0;
      std::memcpy(&peer, value, sizeof peer);
      state.peer = peer;
    } else if (attribute.nla_type == UNIX_DIAG_RQLEN && length >= sizeof(unix_diag_rqlen)) {
      unix_diag_rqlen lengths{};
      std::memcpy(&lengths, value, sizeof lengths);
      state.queued = lengths.udiag_rqueue;
    }
    at += NLA_ALIGN(attribute.nla_len);
  }
  return state;
}

// Asks for the socket of `inode`: its state, nothing when the kernel does not find it, or the
// errno of a send or receive that failed.
std::expected<std::optional<UnixSocketState>, int> ask(int netlink, std::uint64_t inode,
                                                       std::uint32_t sequence) {
  if (inode == 0 || inode > UINT32_MAX) return std::nullopt;
  Request request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = sequence;
  request.body.sdiag_family = AF_UNIX;
  request.body.udiag_states = ~0U;
  request.body.udiag_ino = static_cast<std::uint32_t>(inode);
  request.body.udiag_show = UDIAG_SHOW_PEER | UDIAG_SHOW_RQLEN;
  request.body.udiag_cookie[0] = kNoCookie;
  request.body.udiag_cookie[1] = kNoCookie;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return std::unexpected(errno);
  }
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    // The kernel answered while it was asked: nothing to wait for.
    const ssize_t received = ::recv(netlink, buffer, sizeof buffer, MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    auto left = static_cast<unsigned int>(received);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_seq != sequence) continue;  // an answer to an earlier question
      if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          message->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
        return std::nullopt;
      }
      return stateIn(message);
    }
  }
}

}  // namespace

std::expected<std::vector<UnixSocketState>, int> unixSocketStates(
    std::span<const std::uint64_t> inodes) {
  Netlink netlink{
      offStandardDescriptors(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))};
  if (netlink.fd < 0) return std::unexpected(errno);
  std::vector<UnixSocketState> found;
  std::uint32_t sequence = 0;
  for (const std::uint64_t inode : inodes) {
    auto answer = ask(netlink.fd, inode, ++sequence);
    if (!answer) return std::unexpected(answer.error());
    if (*answer && (*answer)->inode == inode) found.push_back(**answer);
  }
  return found;
}

}  // namespace vernalo::platform::detail
