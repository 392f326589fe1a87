#pragma once
// What a URL session asks of its delegate: the server-trust decision of each TLS handshake, the
// metrics of each finished task, and the answer, data and end of the tasks made without a
// completion (delegate tasks).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/net/HttpUrlResponse.hpp"
#include "vernalo/platform/net/PlatformError.hpp"
#include "vernalo/platform/net/UrlSessionTaskMetrics.hpp"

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
struct VERNALO_EXPORT ServerTrustChallenge {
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

// The platform's answers to a task's response, with its values. Only `allow` lets the data through;
// `cancel` ends the task with `cancelled`; the two others are taken as `allow` (no download or
// stream conversion here).
enum class UrlSessionResponseDisposition : int {
  cancel = 0,
  allow = 1,
  becomeDownload = 2,
  becomeStream = 3,
};
using ResponseDispositionHandler = std::move_only_function<void(UrlSessionResponseDisposition)>;

// Methods run on the session's network thread (the challenge, synchronously inside the handshake)
// or on the session's delegate queue (the rest). Every method has a default; a delegate overrides
// what it needs. A session holds its delegate strongly until it is invalidated.
class VERNALO_EXPORT UrlSessionDelegate {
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

  // The next three concern delegate tasks only (tasks made without a completion); they arrive in
  // this order, once the transfer has finished (the body is not streamed).
  // The final answer's head. The task goes on once `completion` is called with a disposition, at
  // once or later from any thread; a task whose handler is never called never completes.
  // Default: allow.
  virtual void didReceiveResponse(UrlSessionTask& task, const HttpUrlResponse& response,
                                  ResponseDispositionHandler completion) {
    completion(UrlSessionResponseDisposition::allow);
  }
  // The body, in one piece; not called for an empty body or a cancelled disposition.
  virtual void didReceiveData(UrlSessionTask& task, std::string_view data) {}
  // The task's end (after its metrics): no error on success.
  virtual void didCompleteWithError(UrlSessionTask& task,
                                    const std::optional<PlatformError>& error) {}
};

}  // namespace vernalo::platform
