#pragma once
// What a URL session asks of its delegate: the server-trust decision of each TLS handshake, and the
// metrics of each finished task.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/PlatformError.hpp"
#include "platform/net/UrlSessionTaskMetrics.hpp"

namespace vernalo::platform {

class UrlSessionTask;

// The platform's challenge dispositions, with its values.
enum class AuthChallengeDisposition : int {
  // Accept the server as verified. Never overrides a failed system verdict: a chain the system
  // refuses still fails the task with the system's error.
  useCredential = 0,
  // Let the system verdict decide (what a session without a delegate does).
  performDefaultHandling = 1,
  // Refuse the server: the task fails with `cancelled` (-999).
  cancelAuthenticationChallenge = 2,
  // Treated as default handling (there is no other protection space to try).
  rejectProtectionSpace = 3,
};

// A server-trust challenge, raised inside the TLS handshake of each new connection (a reused
// connection raises none).
struct ServerTrustChallenge {
  // The host name (or IP address text) the task connects to, as in its URL, lower-cased.
  std::string host;
  std::uint16_t port = 0;
  // The system verdict: the chain leads to a trusted anchor (the system store plus the session's
  // extra anchors), every certificate is in date, and the leaf names `host`.
  bool systemTrusted = false;
  // When not trusted: the URL error the system verdict alone would give (-1201 … -1204, -1202 for a
  // host-name mismatch) and the verifier's text; otherwise empty.
  std::optional<PlatformError> systemError;
  // The server's chain as DER certificates, leaf first. When the system verdict holds: the verified
  // chain up to and including the trust anchor; otherwise the chain as the server presented it.
  std::vector<std::string> certificateChainDer;
};

// Methods run on the session's network thread (the challenge, synchronously inside the handshake)
// or on the session's delegate queue (the rest). Every method has a default; a delegate overrides
// what it needs. A session holds its delegate strongly until it is invalidated.
class UrlSessionDelegate {
 public:
  virtual ~UrlSessionDelegate() = default;

  // Decides whether the server of a new TLS connection is trusted. Runs on the network thread,
  // inside the handshake: answer at once, never wait on this session or its delegate queue.
  // Default: performDefaultHandling.
  virtual AuthChallengeDisposition didReceiveServerTrustChallenge(
      const ServerTrustChallenge& challenge) {
    return AuthChallengeDisposition::performDefaultHandling;
  }

  // Metrics of a finished task, before its completion runs; on the delegate queue.
  virtual void didFinishCollectingMetrics(UrlSessionTask& task,
                                          const UrlSessionTaskMetrics& metrics) {}
};

}  // namespace vernalo::platform
