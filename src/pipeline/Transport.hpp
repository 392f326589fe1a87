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
#include "platform/net/HttpUrlResponse.hpp"
#include "platform/net/UrlRequest.hpp"
#include "platform/net/UrlSession.hpp"
#include "platform/net/UrlSessionConfiguration.hpp"

namespace vernalo {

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

class TransportProtocol {
 public:
  virtual ~TransportProtocol() = default;

  // Sends one request; returns at once; `completion` runs exactly once, later.
  virtual void send(platform::UrlRequest request, TransportCompletion completion) = 0;

  // The same, with `onSendAnswered` called (when given) before `completion`, on the same thread,
  // with the status of an HTTP answer or no status for a failure. Default: an adapter over
  // send(request, completion).
  virtual void send(platform::UrlRequest request, SendAnsweredHandler onSendAnswered,
                    TransportCompletion completion);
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
  // How the session judges servers, fixed when the transport is made.
  enum class TrustPolicy {
    system,    // the system's verification of chain and host name
    pinned,    // the system's verification and the pinned certificate
    refusing,  // every server refused
  };

  // Follows the configuration in force (ConfigurationInForce). May block while it reads the PEM
  // file (see PemLoader for its bound).
  explicit URLSessionTransport(platform::UrlSessionConfiguration configuration =
                                   platform::UrlSessionConfiguration::defaultConfiguration());
  // Follows `sdkConfig`: with an API base URL and a PEM URL, pins the certificate the PEM holds
  // when it reads; in every other case the system's verification alone.
  URLSessionTransport(const SdkConfiguration& sdkConfig,
                      platform::UrlSessionConfiguration configuration);
  // One lane with the certificate stored for it (DER): none or zero bytes, the system's
  // verification; bytes that are a certificate, pinned; other bytes, refusing. Never logs or
  // blocks.
  URLSessionTransport(std::string_view laneEndpoint,
                      const std::optional<std::string>& pinnedCertificate,
                      platform::UrlSessionConfiguration configuration);
  ~URLSessionTransport() override;

  using TransportProtocol::send;
  // Completion on the session's delegate queue. A 401 answer is counted in the pipeline metrics.
  void send(platform::UrlRequest request, TransportCompletion completion) override;

  TrustPolicy trustPolicy() const { return trustPolicy_; }
  const platform::UrlSession& session() const { return *session_; }

  // Sets the 30 s request and resource time-outs every transport uses.
  static platform::UrlSessionConfiguration configured(platform::UrlSessionConfiguration c);

  // PEM text to DER: lines split at every newline character; "-----BEGIN…", "-----END…" and blank
  // lines dropped; the rest joined unchanged and decoded as strict standard Base64. Not UTF-8 or
  // not Base64 (trailing blanks included): nothing.
  static std::optional<std::string> decodePEMToDER(std::string_view pem);

 private:
  void makeSession(platform::UrlSessionConfiguration configuration,
                   std::shared_ptr<platform::UrlSessionDelegate> delegate, TrustPolicy policy);

  TrustPolicy trustPolicy_ = TrustPolicy::system;
  std::shared_ptr<platform::UrlSession> session_;
};

// The token store the session gate and the API client read the access token through.
class TokenStoreProtocol {
 public:
  virtual ~TokenStoreProtocol() = default;
  virtual std::optional<std::string> getCurrentToken() const = 0;
  virtual void invalidateToken() = 0;
};

class DefaultTokenStore final : public TokenStoreProtocol {
 public:
  static DefaultTokenStore& shared();
  // The secure-store item "qx.vernalo.apiAccessToken", or nothing.
  std::optional<std::string> getCurrentToken() const override;
  // Nothing calls it; it leaves the stored token alone.
  void invalidateToken() override {}
};

}  // namespace vernalo
