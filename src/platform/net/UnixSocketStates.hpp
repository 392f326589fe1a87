#pragma once
// What the kernel tells of a Unix-domain socket, asked by its inode (the number /proc/self/fd shows
// as "socket:[…]") through NETLINK_SOCK_DIAG, the interface `ss -x` reads: its type, its peer and
// the bytes waiting to be read in it. Asking uses no descriptor of the socket, so a socket another
// thread holds (and may close meanwhile) can be described without touching that thread's
// descriptor.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace vernalo::platform::detail {

struct UnixSocketState {
  std::uint64_t inode = 0;
  int type = 0;              // SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET
  std::uint64_t peer = 0;    // the inode of the socket it is connected to; 0 when none
  std::uint32_t queued = 0;  // bytes waiting to be read in it
  bool operator==(const UnixSocketState&) const = default;
};

// The state now of each Unix socket of `inodes` the kernel finds, in the order of `inodes`; a
// socket it does not find (closed meanwhile, or not a Unix socket) is left out. The kernel also
// finds none where its Unix socket diagnosis is not built. Fails with the errno of the step that
// failed when no question can be asked at all: no netlink socket (EMFILE, EAFNOSUPPORT, a
// sandbox's EPERM or EACCES), a send or receive refused. Opens one netlink socket for the call
// (never on a standard descriptor, see StandardDescriptors.hpp) and never blocks: the kernel
// answers each question while it is asked. Any thread.
std::expected<std::vector<UnixSocketState>, int> unixSocketStates(
    std::span<const std::uint64_t> inodes);

}  // namespace vernalo::platform::detail
