#pragma once
// A lean collection server for end-to-end benchmarks, in a child process of its own (so its
// threads, memory and CPU are not the SDK's): it answers every endpoint the SDK uses as the example
// collector does, and counts what arrives in memory shared with the benchmark and its other
// children.
//
//   POST /sdk/sessions              200 with a token, a session id and complete settings with the
//                                   example collector's bundle limits
//   POST /sdk/ingest/bundles        200 {} (or `bundleStatus`); every event marker in the body is
//                                   counted once, and the first body is kept for the reference
//   POST /reference/ingest/bundles  200 {}; markers counted apart (the bare reference's uploads)
//   anything else                   200 {}
//
// An event is recognised by a marker in one of its string values: "vbseq-" and seven digits, its
// number (see marker()). The server reads HTTP/1.1 with kept-alive connections, bodies by length
// or chunked, and answers "Expect: 100-continue"; it does no more than a server must, one thread
// per connection.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ForkedRun.hpp"
#include "support/common/StartAnswers.hpp"

namespace vernalo::bench {

// CLOCK_MONOTONIC in nanoseconds: one clock for every process of the machine.
inline std::int64_t monotonicNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class LeanCollector {
 public:
  static constexpr std::size_t kCaptureLimit = 1 << 20;

  // The marker of event number `n` (0 ≤ n < 10,000,000).
  static std::string marker(std::int64_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "vbseq-%07lld", static_cast<long long>(n % 10'000'000));
    return text;
  }

  // What the server counts, seen by every process forked after the collector was made.
  struct Tally {
    std::atomic<int> bundleStatus{200};
    std::atomic<std::int64_t> sessions{0};
    std::atomic<std::int64_t> bundles{0};
    std::atomic<std::int64_t> otherRequests{0};
    std::atomic<std::int64_t> delivered{0};   // distinct markers below `markers` in SDK bundles
    std::atomic<std::int64_t> duplicates{0};  // markers seen again
    std::atomic<std::int64_t> lastDeliveryNanos{0};  // monotonicNanos() of the last new marker
    std::atomic<std::int64_t> referenceMarkers{0};
    std::atomic<int> captured{0};  // 0 nothing, 1 being written, 2 `capturedBody` holds a bundle
    std::size_t capturedBytes = 0;
    char capturedBody[kCaptureLimit];
  };

  // Listens on 127.0.0.1 (any free port) and serves from a forked child; `markers` is the number
  // of distinct events counted. Single-threaded callers only (it forks).
  explicit LeanCollector(std::size_t markers) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 512) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    server_ = ::fork();
    if (server_ < 0) std::abort();
    if (server_ == 0) {
      Server(*tally_, markers).acceptLoop(listener);
      ::_exit(0);
    }
    ::close(listener);
  }

  ~LeanCollector() {
    ::kill(server_, SIGKILL);
    int status = 0;
    ::waitpid(server_, &status, 0);
  }
  LeanCollector(const LeanCollector&) = delete;
  LeanCollector& operator=(const LeanCollector&) = delete;

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  Tally& tally() const { return *tally_; }
  // The first SDK bundle body received; empty before one arrived.
  std::string capturedBundle() const {
    if (tally_->captured.load() != 2) return {};
    return std::string(tally_->capturedBody, tally_->capturedBytes);
  }

 private:
  struct Request {
    std::string path;
    std::size_t contentLength = 0;
    bool chunked = false;
    bool expectContinue = false;
    bool close = false;
  };

  class Server {
   public:
    Server(Tally& tally, std::size_t markers) : tally_(tally), seen_(markers) {}

    void acceptLoop(int listener) {
      for (;;) {
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        int one = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::thread([this, socket] {
          serve(socket);
          ::close(socket);
        }).detach();
      }
    }

   private:
    static bool startsWithNoCase(std::string_view line, std::string_view prefix) {
      return line.size() >= prefix.size() &&
             ::strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
    }

    static Request parseHead(std::string_view head) {
      Request request;
      const auto lineEnd = head.find("\r\n");
      const std::string_view first = head.substr(0, lineEnd);
      const auto pathStart = first.find(' ') + 1;
      const auto pathEnd = first.find_first_of(" ?", pathStart);
      request.path = std::string(first.substr(pathStart, pathEnd - pathStart));
      std::size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
      while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(at, end - at);
        const auto value = [&](std::size_t from) {
          std::string_view v = line.substr(from);
          while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
          return v;
        };
        if (startsWithNoCase(line, "content-length:")) {
          request.contentLength = std::strtoull(std::string(value(15)).c_str(), nullptr, 10);
        } else if (startsWithNoCase(line, "transfer-encoding:")) {
          request.chunked = startsWithNoCase(value(18), "chunked");
        } else if (startsWithNoCase(line, "expect:")) {
          request.expectContinue = startsWithNoCase(value(7), "100-continue");
        } else if (startsWithNoCase(line, "connection:")) {
          request.close = startsWithNoCase(value(11), "close");
        }
        at = end + 2;
      }
      return request;
    }

    void serve(int socket) {
      std::string buffer;
      std::vector<char> chunk(std::size_t{256} * 1024);
      const auto fill = [&] {
        const ssize_t got = ::recv(socket, chunk.data(), chunk.size(), 0);
        if (got <= 0) return false;
        buffer.append(chunk.data(), static_cast<std::size_t>(got));
        return true;
      };
      // Reads until `buffer` holds `text`; its position.
      const auto until = [&](std::string_view text, std::size_t& at) {
        while ((at = buffer.find(text)) == std::string::npos) {
          if (!fill()) return false;
        }
        return true;
      };
      for (;;) {
        std::size_t end = 0;
        if (!until("\r\n\r\n", end)) return;
        const Request request = parseHead(std::string_view(buffer).substr(0, end));
        buffer.erase(0, end + 4);
        if (request.expectContinue) {
          constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          if (::send(socket, kContinue.data(), kContinue.size(), MSG_NOSIGNAL) < 0) return;
        }
        std::string body;
        if (request.chunked) {
          for (;;) {
            if (!until("\r\n", end)) return;
            const std::size_t size = std::strtoull(buffer.substr(0, end).c_str(), nullptr, 16);
            buffer.erase(0, end + 2);
            if (size == 0) {
              if (!until("\r\n", end)) return;  // no trailers are sent to us: the closing line
              buffer.erase(0, end + 2);
              break;
            }
            while (buffer.size() < size + 2) {
              if (!fill()) return;
            }
            body.append(buffer, 0, size);
            buffer.erase(0, size + 2);
          }
        } else {
          while (buffer.size() < request.contentLength) {
            if (!fill()) return;
          }
          body = buffer.substr(0, request.contentLength);
          buffer.erase(0, request.contentLength);
        }
        const auto [status, answer] = route(request.path, body);
        const std::string response = "HTTP/1.1 " + std::to_string(status) +
                                     (status == 200 ? " OK" : " Refused") +
                                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(answer.size()) + "\r\n\r\n" + answer;
        if (::send(socket, response.data(), response.size(), MSG_NOSIGNAL) < 0) return;
        if (request.close) return;
      }
    }

    std::pair<int, std::string> route(const std::string& path, const std::string& body) {
      if (path == "/sdk/sessions") {
        const auto n = std::to_string(++tally_.sessions);
        return {200, test::startAnswer("tok-bench-" + n, "ses-bench-" + n, kBundleLimits)};
      }
      if (path == "/sdk/ingest/bundles") {
        ++tally_.bundles;
        const int status = tally_.bundleStatus.load();
        if (status != 200) return {status, "{}"};
        capture(body);
        countMarkers(body);
        return {200, "{}"};
      }
      if (path == "/reference/ingest/bundles") {
        std::int64_t found = 0;
        forEachMarker(body, [&](std::size_t) { ++found; });
        tally_.referenceMarkers += found;
        return {200, "{}"};
      }
      ++tally_.otherRequests;
      return {200, "{}"};
    }

    void capture(const std::string& body) {
      int nothing = 0;
      if (body.size() > kCaptureLimit || !tally_.captured.compare_exchange_strong(nothing, 1)) {
        return;
      }
      std::memcpy(tally_.capturedBody, body.data(), body.size());
      tally_.capturedBytes = body.size();
      tally_.captured.store(2);
    }

    template <class F>
    static void forEachMarker(std::string_view body, F&& found) {
      constexpr std::string_view kPrefix = "vbseq-";
      for (auto at = body.find(kPrefix); at != std::string_view::npos;
           at = body.find(kPrefix, at + kPrefix.size())) {
        if (at + kPrefix.size() + 7 > body.size()) return;
        std::size_t n = 0;
        bool digits = true;
        for (std::size_t k = 0; k < 7; ++k) {
          const char c = body[at + kPrefix.size() + k];
          digits = digits && c >= '0' && c <= '9';
          n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (digits) found(n);
      }
    }

    void countMarkers(const std::string& body) {
      std::int64_t fresh = 0;
      forEachMarker(body, [&](std::size_t n) {
        if (n >= seen_.size()) return;
        if (seen_[n].exchange(1) == 0) {
          ++fresh;
        } else {
          ++tally_.duplicates;
        }
      });
      if (fresh == 0) return;
      tally_.lastDeliveryNanos.store(monotonicNanos());
      tally_.delivered += fresh;
    }

    // The bundle limits the example collector's settings give (the SDK's defaults).
    static constexpr const char* kBundleLimits =
        R"(,"connectivitySettings":{"maximumRequestAgeHours":72,"maximumRequestsPerBundle":50,)"
        R"("maximumBundleBytes":32768,"maximumTimeMinutesInRequestQueue":1})";

    Tally& tally_;
    std::vector<std::atomic<std::uint8_t>> seen_;
  };

  SharedRegion<Tally> tally_;
  std::uint16_t port_ = 0;
  pid_t server_ = -1;
};

}  // namespace vernalo::bench
