#pragma once
// Server-trust decision inside the TLS handshake (internal to the URL session): the system verdict
// (chain to a trusted anchor, dates, host name), then the session delegate's answer.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "platform/net/PlatformError.hpp"
#include "platform/net/SystemTrustLocations.hpp"
#include "platform/net/UrlSessionDelegate.hpp"

namespace vernalo::platform::detail {

// What the handshake of one connection reports back to the task that opened it: the system's
// refusal when it refused the chain (whatever the delegate answered), else whether the delegate
// refused a chain the system trusted.
struct TrustOutcome {
  bool delegateRefused = false;
  std::optional<PlatformError> systemError;
};

// Asked with the challenge of one handshake; answers the delegate's disposition.
using TrustDecider = std::function<AuthChallengeDisposition(const ServerTrustChallenge&)>;
// Receives the outcome of a handshake of the task `taskId`.
using TrustReporter = std::function<void(std::uint64_t taskId, const TrustOutcome&)>;

// The trust store of a session: the system's CA certificates plus the session's extra anchors,
// loaded once and shared by every connection of the session (a new connection then costs no
// reload).
class TrustStore {
 public:
  // `systemCaFile` / `systemCaPath`: where the system's CA certificates live (empty: none).
  TrustStore(std::string systemCaFile, std::string systemCaPath,
             const std::vector<std::string>& extraAnchorsPem);
  TrustStore(const SystemTrustLocations& system, const std::vector<std::string>& extraAnchorsPem)
      : TrustStore(system.file, system.directory, extraAnchorsPem) {}
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;
  // The store, loaded on first use. Thread-safe.
  X509_STORE* store() const;

 private:
  std::string caFile_;
  std::string caPath_;
  std::vector<std::string> extraPem_;
  mutable std::once_flag loaded_;
  mutable X509_STORE* store_ = nullptr;
};

// Prepares a new connection's SSL_CTX: puts in the session's trust store and installs the verify
// callback for `host` (an IP text or a DNS name, without brackets). The callback lives as long as
// the SSL_CTX.
void installServerTrust(SSL_CTX* context, const TrustStore& trust, std::string host,
                        std::uint16_t port, std::uint64_t taskId, TrustDecider decider,
                        TrustReporter reporter);

// The URL error of an OpenSSL verify result (X509_V_ERR_*).
UrlErrorCode urlErrorForVerifyResult(long verifyResult);

}  // namespace vernalo::platform::detail
