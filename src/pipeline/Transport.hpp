#pragma once
// The seam between the request pipeline and URL loading, and the one transport that reaches the
// network.
//
// A transport takes one finished request and answers once: success with (body, HTTP response) for
// every HTTP answer whatever its status, or failure with a SimplifiedAPIError. It adds no header
// and never retries (RetryingTransport does).
//
// Server trust: a URLSessionTransport always keeps the system's verification of chain and host
// name. A pinned certificate adds a check (SSLPinningURLSessionDelegate); a lane whose stored
// certificate does not read refuses every server.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vernalo/SdkConfiguration.hpp>

#include "api/SimplifiedAPIError.hpp"
#include "json/Json.hpp"
#include "platform/net/HttpUrlResponse.hpp"
#include "platform/net/PlatformError.hpp"
#include "platform/net/UrlRequest.hpp"
#include "platform/net/UrlSession.hpp"
#include "platform/net/UrlSessionConfiguration.hpp"

namespace vernalo {

class ConfigurationInForce;
class NetworkingPipelineMetrics;

// The early report of one send: the HTTP status, absent when the send ended in a transport error.
struct VernaloTransportSendAnswer {
  std::optional<std::int64_t> statusCode;
};

struct TransportAnswer {
  std::string body;
  platform::HttpUrlResponse response;
};

using TransportResult = std::expected<TransportAnswer, SimplifiedAPIError>;
using TransportCompletion = std::function<void(TransportResult)>;
using SendAnsweredHandler = std::function<void(const VernaloTransportSendAnswer&)>;

// What a sender hands a transport along with a request.
struct TransportCallbacks {
  // May be empty. Runs before `completion`, on the same thread: once with the status of an HTTP
  // answer, or with no status for a failure (a retrying transport: once per attempt that got an
  // answer or a transport error).
  SendAnsweredHandler answered;
  // Runs exactly once, with the send's result.
  TransportCompletion completion;

  // Reports a single outcome: `answered` (when set), then `completion`.
  void deliver(TransportResult result) const;
};

class TransportProtocol {
 public:
  virtual ~TransportProtocol() = default;

  // Sends one request; returns at once; the callbacks run later (see TransportCallbacks). Any
  // thread.
  virtual void send(platform::UrlRequest request, TransportCallbacks callbacks) = 0;
};

// Refuses every server: the session of a lane whose stored certificate does not read.
class VernaloRefusingServerTrustDelegate : public platform::UrlSessionDelegate {
 public:
  // Logs at level 4 "[Transport] an old lane's stored certificate does not read; its server is not
  // trusted" and cancels the challenge.
  platform::AuthChallengeDisposition didReceiveServerTrustChallenge(
      const platform::ServerTrustChallenge& challenge) override;
};

class URLSessionTransport final : public TransportProtocol {
 public:
  // How the session judges servers, fixed once it is known.
  enum class TrustPolicy {
    pending,   // not known yet: the certificate to pin is still being read
    system,    // the system's verification of chain and host name
    pinned,    // the system's verification and the pinned certificate
    refusing,  // every server refused
  };

  // Every constructor: a 401 answer is counted in `metrics` (the SDK's transports are given the
  // composition root's); none: in a stand-in of the transport's own, which nobody reads (tests).
  //
  // Follows `inForce` (never null): its snapshot now decides the pinning, as below, and a failed
  // send's error is mapped against its snapshot at that moment (ErrorMapper). Returns at once.
  explicit URLSessionTransport(std::shared_ptr<const ConfigurationInForce> inForce,
                               platform::UrlSessionConfiguration configuration =
                                   platform::UrlSessionConfiguration::defaultConfiguration(),
                               std::shared_ptr<NetworkingPipelineMetrics> metrics = nullptr);
  // Follows `sdkConfig`: with an API base URL and a PEM URL, pins the certificate the PEM holds
  // when it reads; in every other case the system's verification alone. Never blocks the caller:
  // the PEM is read in the background (PemLoader, bounded by its time-out), and until the trust is
  // known sends wait, in order, and go out once it is. Errors are mapped against `sdkConfig`.
  URLSessionTransport(const SdkConfiguration& sdkConfig,
                      platform::UrlSessionConfiguration configuration,
                      std::shared_ptr<NetworkingPipelineMetrics> metrics = nullptr);
  // One lane with the certificate stored for it (DER): none or zero bytes, the system's
  // verification; bytes that are a certificate, pinned; other bytes, refusing. Never logs or
  // blocks; the trust is known at once. Errors are mapped against `inForce`'s snapshot at the
  // moment; none: against no configuration (a TLS failure is a network error).
  URLSessionTransport(std::string_view laneEndpoint,
                      const std::optional<std::string>& pinnedCertificate,
                      platform::UrlSessionConfiguration configuration,
                      std::shared_ptr<const ConfigurationInForce> inForce = nullptr,
                      std::shared_ptr<NetworkingPipelineMetrics> metrics = nullptr);
  // Sends still waiting for the trust complete once, with `cancelled`, on a background queue;
  // sends already out finish as usual.
  ~URLSessionTransport() override;
  URLSessionTransport(const URLSessionTransport&) = delete;
  URLSessionTransport& operator=(const URLSessionTransport&) = delete;

  // Callbacks on the session's delegate queue. A 401 answer is counted in the transport's metrics.
  // Any thread; sends made while the trust is pending go out in the order they were made.
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override;

  // Any thread.
  TrustPolicy trustPolicy() const;

  // The most answer bytes an SDK session takes in: what the JSON parser reads at most.
  static constexpr std::int64_t kMaxAnswerBytes = static_cast<std::int64_t>(json::kMaxParseBytes);

  // Sets the 30 s request and resource time-outs every transport uses, and bounds the answers at
  // kMaxAnswerBytes (a longer one fails with dataLengthExceedsMaximum, -1103).
  static platform::UrlSessionConfiguration configured(platform::UrlSessionConfiguration c);

  // PEM text to DER: lines split at every newline character; "-----BEGIN…", "-----END…" and blank
  // lines dropped; the rest joined unchanged and decoded as strict standard Base64. Not UTF-8 or
  // not Base64 (trailing blanks included): nothing.
  static std::optional<std::string> decodePEMToDER(std::string_view pem);

 private:
  struct Lane;

  // Reads the PEM at `pemUrl` in the background and settles the trust from it.
  void loadPin(const std::string& pemUrl, platform::UrlSessionConfiguration configuration);
  // Settles the pinning from `sdkConfig` (see the constructors).
  void follow(const SdkConfiguration& sdkConfig, platform::UrlSessionConfiguration configuration);

  const std::shared_ptr<Lane> lane_;
};

// The SimplifiedAPIError of the URL error `code` (no user information), as a transport reports it,
// for the codes the SDK reports of its own (cancelled, not connected, timed out…); mapped against
// no configuration, so a TLS failure code would be a network error.
SimplifiedAPIError mappedUrlError(platform::UrlErrorCode code);

}  // namespace vernalo
