/*
 * Accepts loopback connections on one thread and hands each to its own thread, which cuts whole
 * requests out of a byte buffer and sends a fixed answer for each. The accept loop records every
 * socket and thread under a mutex, and the destructor uses those lists to wake, join and close
 * them. A serving thread never closes its socket itself.
 */
#pragma once
// A minimal HTTP/1.1 server on 127.0.0.1 for client benchmarks: every request, whatever its path,
// gets the same small 200 answer on a kept-alive connection. It does as little as a server can
// (no routing, no recording, one thread per connection), so a benchmark's figures are the client's.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vernalo::bench {

class LeanHttpServer {
 public:
  LeanHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is still zero at bind, so the kernel picks a free one and getsockname reads it back
    // for url().
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  // Shutting the listener down makes the blocked accept fail, which ends the accept loop. Joining
  // that thread first means neither list can grow afterwards. Shutting each socket down ends a
  // blocked recv, and descriptors are closed only after the joins, so no thread uses a reused
  // number.
  ~LeanHttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    for (auto& thread : threads_) thread.join();
    for (int socket : sockets_) ::close(socket);
  }

  LeanHttpServer(const LeanHttpServer&) = delete;
  LeanHttpServer& operator=(const LeanHttpServer&) = delete;

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Counts connections accepted so far; it does not fall when a client disconnects.
  std::size_t connections() const { return connections_.load(); }

 private:
  // Content-Length must equal the body's size, here 11 bytes, or clients would misread where the
  // next answer starts.
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n"
      "{\"ok\":true}";

  void acceptLoop() {
    while (!stopping_) {
      int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) return;
      int one = 1;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      ++connections_;
      std::lock_guard lock(mutex_);
      sockets_.push_back(socket);
      threads_.emplace_back([socket] { serve(socket); });
    }
  }

  // The length a request head announces for its body (0 when none).
  static std::size_t contentLength(std::string_view head) {
    constexpr std::string_view kName = "content-length:";
    for (std::size_t at = 0; at + kName.size() <= head.size(); ++at) {
      if (::strncasecmp(head.data() + at, kName.data(), kName.size()) == 0) {
        return std::strtoull(head.data() + at + kName.size(), nullptr, 10);
      }
    }
    return 0;
  }

  static void serve(int socket) {
    std::string buffer;
    char chunk[64 * 1024];
    for (;;) {
      auto end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        // With the blank line at 100 and a length of 20, whole is 100 + 4 + 20 = 124; bytes beyond
        // that stay buffered as the next request.
        const std::size_t whole = end + 4 + contentLength(std::string_view(buffer).substr(0, end));
        if (buffer.size() >= whole) {
          buffer.erase(0, whole);
          if (::send(socket, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) < 0) return;
          continue;
        }
      }
      ssize_t got = ::recv(socket, chunk, sizeof(chunk), 0);
      if (got <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
};

}  // namespace vernalo::bench
