#pragma once
// Settings of one URL session, fixed when the session is made.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/HttpHeaders.hpp"

namespace vernalo::platform {

inline constexpr std::chrono::duration<double> kDefaultTimeoutIntervalForRequest{30.0};
inline constexpr std::chrono::duration<double> kDefaultTimeoutIntervalForResource{30.0};
// Bounds on what one task takes in: far above any answer the SDK or a host's ordinary requests get,
// low enough that a hostile or broken server cannot exhaust memory.
inline constexpr std::int64_t kDefaultMaximumResponseBytes = std::int64_t{256} * 1024 * 1024;
inline constexpr std::int64_t kDefaultMaximumHeaderBytes = std::int64_t{1024} * 1024;
inline constexpr std::int64_t kDefaultMaximumHeaderCount = 2000;

struct UrlSessionConfiguration {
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
  // PEM text of CA certificates trusted in addition to the system's store. They only add anchors:
  // chain and host name are always verified. Filled from the process-wide list below by
  // defaultConfiguration(); sessions read it once, when made.
  std::vector<std::string> additionalTrustAnchorsPem;

  // The platform's default configuration, carrying the process-wide extra trust anchors.
  static UrlSessionConfiguration defaultConfiguration();

  // Process-wide extra trust anchors (the stand-in for a CA installed on the device, used by tests
  // to reach a local HTTPS server). Returns false, and adds nothing, when `pem` holds no
  // certificate. Affects configurations made afterwards.
  static bool addSystemTrustAnchor(const std::string& pem);
  static void removeAllSystemTrustAnchors();
};

}  // namespace vernalo::platform
