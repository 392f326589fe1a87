#pragma once
// An HTTP or HTTPS server on 127.0.0.1 with an ephemeral port, for tests of everything that goes on
// the wire. Answers are scripted per path; every request is recorded.
//
//   TestCollector collector;                                  // plain HTTP
//   collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, R"({"token":"t"})"));
//   ... send to collector.url("/sdk/sessions") ...
//   ASSERT_TRUE(collector.waitForRequests(1));
//   EXPECT_EQ(collector.requests()[0].header("x-tremok-sdk-platform"), "iOS");

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/common/TestCertificates.hpp"

namespace vernalo::test {

// One scripted answer. Build it with the helpers:
//   ScriptedAnswer::reply(500), ScriptedAnswer::reply(200, "{}").withGzip().withDelay(50ms),
//   ScriptedAnswer::reply(429).withHeader("Retry-After", "7"), ScriptedAnswer::neverAnswering().
struct ScriptedAnswer {
  enum class Action {
    answer,          // send status, headers and body (after `delay`)
    dropConnection,  // send the head, then close the connection before the body: a lost connection
    neverAnswer,     // hold the request until the collector stops
    endlessBody,     // send the head, then body bytes (chunked) until the client goes away
    closeSilently,   // close the connection without a byte of answer: a keep-alive connection
                     // that died under the request
    answerWhenReleased,  // hold the request until the test calls releaseHeld(), then answer
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/json";
  // Sent gzip-compressed with "Content-Encoding: gzip".
  bool gzip = false;
  // Wait before answering (real time; keep it short).
  std::chrono::milliseconds delay{0};
  Action action = Action::answer;

  static ScriptedAnswer reply(int status, std::string body = {});
  static ScriptedAnswer neverAnswering();
  // This answer, held until the test calls releaseHeld() (or the collector stops): an answer that
  // comes later than whatever the test does first, without a wait in real time.
  ScriptedAnswer heldUntilReleased() const;
  static ScriptedAnswer droppingConnection();
  static ScriptedAnswer closingSilently();
  // 200 with a body of `chunk` repeated for ever (or until the collector stops).
  static ScriptedAnswer endless(std::string chunk = std::string(16 * 1024, 'e'));
  ScriptedAnswer withHeader(std::string name, std::string value) const;
  // The header line `name: value` sent `count` times (a flood of repeated lines).
  ScriptedAnswer withRepeatedHeader(const std::string& name, const std::string& value,
                                    std::size_t count) const;
  ScriptedAnswer withContentType(std::string type) const;
  ScriptedAnswer withGzip() const;
  ScriptedAnswer withDelay(std::chrono::milliseconds wait) const;
};

// One request as received (bodies after the collector undid any request "Content-Encoding").
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw query text without "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header named `name` (any letter case); none when absent.
  std::optional<std::string> header(std::string_view name) const;
  bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

class TestCollector {
 public:
  enum class Mode {
    http,
    https,           // leaf for 127.0.0.1/localhost, chain leaf + intermediate, root = rootCa
    httpsOtherCa,    // leaf signed by the unrelated otherCa
    httpsExpired,    // expired leaf under the test CA
    httpsWrongHost,  // leaf naming another host, under the test CA
  };

  // Starts listening at once; the server runs on a thread of its own until destruction.
  explicit TestCollector(Mode mode = Mode::http);
  ~TestCollector();
  TestCollector(const TestCollector&) = delete;
  TestCollector& operator=(const TestCollector&) = delete;

  std::uint16_t port() const { return port_; }
  bool isHttps() const { return mode_ != Mode::http; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (no trailing "/").
  std::string baseUrl() const;
  // baseUrl() + path (path starts with "/").
  std::string url(std::string_view path) const;

  // Every request to `path` gets `answer` (replaces earlier scripts for the path).
  void answer(const std::string& path, ScriptedAnswer answer);
  // Requests to `path` get these answers in turn; the last one repeats.
  void answerSequence(const std::string& path, std::vector<ScriptedAnswer> answers);
  // Answer for paths with no script (default: 200 with body "{}").
  void answerOtherwise(ScriptedAnswer answer);

  // Copy of every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(std::string_view path) const;
  std::size_t requestCount() const;
  // Connections accepted so far (each a TCP connection, and a TLS handshake for HTTPS).
  std::size_t connectionCount() const;
  // Waits (real time) until at least `count` requests arrived; false on time-out.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clearRequests();
  // Lets every request held so far by heldUntilReleased() have its answer.
  void releaseHeld();

  // The certificates of this run (the same for every collector of the process).
  static const TestCertificates& certificates() { return TestCertificates::shared(); }

 private:
  struct Impl;
  Mode mode_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vernalo::test
