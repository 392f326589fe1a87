#pragma once
// The descriptors curl makes for a URL session (internal to the session) are close-on-exec, and
// none of them holds the number of a standard descriptor: a program the host starts holds none of
// the session's connections, and nothing the process writes to 0, 1 or 2 lands in one.
//
// curl opens each connection's socket through openSessionSocket (the easy handle's
// CURLOPT_OPENSOCKETFUNCTION). Its multi handle makes a socket pair of its own to be woken
// through, without close-on-exec, in versions that offer no flag for it (7.88 among them);
// makeMultiHandle finds that pair and marks it, and only it: never a descriptor another thread of
// the host made at the same moment. (The threaded resolver's socket pair, alive while a host name
// is looked up, is curl's alone and stays as curl makes it.)

#include <optional>
#include <utility>
#include <vector>

#include "platform/net/CurlLibrary.hpp"
#include "platform/net/UnixSocketStates.hpp"

namespace vernalo::platform::detail {

// CURLOPT_OPENSOCKETFUNCTION: takes back closed standard descriptors first
// (takeClosedStandardDescriptors), then opens the socket curl asks for, close-on-exec and above 2
// (offStandardDescriptors). CURL_SOCKET_BAD when the system refuses it. The session's network
// thread.
curl_socket_t openSessionSocket(void* unused, curlsocktype purpose, curl_sockaddr* address);

// curl_multi_init() with the two descriptors of its wake-up pair made close-on-exec. Closed
// standard descriptors are taken back first (takeClosedStandardDescriptors), then
// multiHandleAboveStandard(). Null when curl makes no handle. The session's network thread.
CURLM* makeMultiHandle(const CurlLibrary& curl);

// curl_multi_init() with its wake-up pair marked close-on-exec where it is proven to be curl's
// (provenWakePair): the pair is curl's when it appeared during the call (a /proc/self/fd entry
// that was not there before, or named another socket), its two sockets are stream sockets that are
// each other's peer, and the one byte curl_multi_wakeup() then sends lands in one of them and in no
// other pair that appeared. The handle is woken once by this (its next poll returns at once).
//
// Where that proof cannot be had (/proc unreadable, the kernel's Unix socket diagnosis refused or
// not built, or another pair that appeared took a byte at the same instant) nothing is marked: a
// program the host starts may then inherit the two sockets of curl's pair, which reach only each
// other, rather than a descriptor of the host's losing its place across exec.
//
// A proven pair that took a standard number (the host closed 0, 1 or 2 just before) is not kept:
// that handle is held, another made, and the held ones cleaned up once one's pair lies above 2:
// the fourth try at the latest, as each held pair fills at least one standard number (unless the
// host closes curl's own descriptors; the fourth is kept then, wherever its pair lies).
// Only curl's own descriptors are closed that way, so nothing races the host. A pair that is not
// proven stays where it is. Handles are made one at a time across the process (the sessions'
// network threads wait for each other here, for a listing of /proc/self/fd and a few questions to
// the kernel each). The session's network thread.
CURLM* multiHandleAboveStandard(const CurlLibrary& curl);

// A socket that appeared while curl made its multi handle, as the kernel described it before and
// after the handle was woken once (nothing where the kernel did not find it).
struct AppearedSocket {
  int fd = -1;
  std::optional<UnixSocketState> before;
  std::optional<UnixSocketState> after;
};

// The descriptors of curl's wake-up pair among `appeared`: the one pair of stream sockets that
// are each other's peer, both times, of which exactly one took exactly one byte in between while
// the other took none. Nothing when no pair or more than one pair qualifies. Pure.
std::optional<std::pair<int, int>> provenWakePair(const std::vector<AppearedSocket>& appeared);

}  // namespace vernalo::platform::detail
