#pragma once
// The descriptors curl makes for a URL session (internal to the session) are close-on-exec, and
// none of them takes the place of a standard descriptor the host closed: a program the host starts
// holds none of the session's connections, and nothing the process writes to its standard error
// lands in one.
//
// curl opens each connection's socket through openSessionSocket (the easy handle's
// CURLOPT_OPENSOCKETFUNCTION). Its multi handle makes a socket pair of its own to be woken
// through, without close-on-exec, in versions that offer no flag for it; makeMultiHandle marks
// that pair. (The threaded resolver's socket pair, alive while a host name is looked up, is curl's
// alone and stays as curl makes it.)

#include "platform/net/CurlLibrary.hpp"

namespace vernalo::platform::detail {

// CURLOPT_OPENSOCKETFUNCTION: takes back closed standard descriptors first
// (takeClosedStandardDescriptors), then opens the socket curl asks for, close-on-exec.
// CURL_SOCKET_BAD when the system refuses it. The session's network thread.
curl_socket_t openSessionSocket(void* unused, curlsocktype purpose, curl_sockaddr* address);

// curl_multi_init() with the descriptors it made close-on-exec: those that appeared during the
// call and are Unix-domain sockets without the flag (a socket of that kind another thread of the
// process opened at the same moment gets the flag too). Closed standard descriptors are taken back
// first. Null when curl makes no handle. The session's network thread.
CURLM* makeMultiHandle(const CurlLibrary& curl);

}  // namespace vernalo::platform::detail
