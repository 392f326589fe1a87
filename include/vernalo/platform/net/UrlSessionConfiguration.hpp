#pragma once
// Settings of one URL session, fixed when the session is made.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/net/HttpHeaders.hpp"

namespace vernalo::platform {

inline constexpr std::chrono::duration<double> kDefaultTimeoutIntervalForRequest{30.0};
inline constexpr std::chrono::duration<double> kDefaultTimeoutIntervalForResource{30.0};
// Bounds on what one task takes in: far above any answer the SDK or a host's ordinary requests get,
// low enough that a hostile or broken server cannot exhaust memory.
inline constexpr std::int64_t kDefaultMaximumResponseBytes = std::int64_t{256} * 1024 * 1024;
inline constexpr std::int64_t kDefaultMaximumHeaderBytes = std::int64_t{1024} * 1024;
inline constexpr std::int64_t kDefaultMaximumHeaderCount = 2000;

struct VERNALO_EXPORT UrlSessionConfiguration {
  // Idle time-out of a task: the longest wait for the connection or for more data.
  std::chrono::duration<double> timeoutIntervalForRequest = kDefaultTimeoutIntervalForRequest;
  // Whole-task time-out, redirects included.
  std::chrono::duration<double> timeoutIntervalForResource = kDefaultTimeoutIntervalForResource;
  // Header fields added to every request that does not set them itself.
  HttpHeaders httpAdditionalHeaders;
  // Most body bytes a task takes in, counted after content decoding. A task whose answer goes
  // beyond fails at once with `dataLengthExceedsMaximum` (-1103).
  std::int64_t maximumResponseBytes = kDefaultMaximumResponseBytes;
  // Most header bytes and header lines a task takes in, over every answer it gets (redirects and
  // interim answers included). A task whose answers go beyond fails at once with
  // `badServerResponse` (-1011).
  std::int64_t maximumHeaderBytes = kDefaultMaximumHeaderBytes;
  std::int64_t maximumHeaderCount = kDefaultMaximumHeaderCount;
  // Live connections kept per host; 0 leaves the platform's own limit.
  int httpMaximumConnectionsPerHost = 0;
  // PEM text of CA certificates trusted by this session in addition to the system's (one or more
  // certificates per entry). They only add anchors: chain, dates and host name are always
  // verified. defaultConfiguration() fills it with the process's trust anchors (below); a session
  // reads it once, when made.
  std::vector<std::string> additionalTrustAnchorsPem;

  // The platform's default configuration, carrying the process's trust anchors.
  static UrlSessionConfiguration defaultConfiguration();

  // The process's trust anchors: CA certificates every session made afterwards from
  // defaultConfiguration() trusts beside the system's, the SDK's own sessions included (what a
  // device's installed CA is on a phone). A host whose collector uses a private CA adds that CA
  // here before it starts the SDK. System trust itself is the system CA bundle, or SSL_CERT_FILE /
  // SSL_CERT_DIR when set, as with OpenSSL's tools.
  // Any thread. Returns false, and adds nothing, when `pem` holds no readable certificate.
  static bool addSystemTrustAnchor(const std::string& pem);
  // Forgets the anchors added above (sessions made before keep theirs). Any thread.
  static void removeAllSystemTrustAnchors();
};

}  // namespace vernalo::platform
