#pragma once
// Settings of one URL session, fixed when the session is made.

#include <chrono>
#include <string>
#include <vector>

#include "platform/net/HttpHeaders.hpp"

namespace vernalo::platform {

inline constexpr std::chrono::duration<double> kDefaultTimeoutIntervalForRequest{30.0};
inline constexpr std::chrono::duration<double> kDefaultTimeoutIntervalForResource{30.0};

struct UrlSessionConfiguration {
  // Idle time-out of a task: the longest wait for the connection or for more data.
  std::chrono::duration<double> timeoutIntervalForRequest = kDefaultTimeoutIntervalForRequest;
  // Whole-task time-out, redirects included.
  std::chrono::duration<double> timeoutIntervalForResource = kDefaultTimeoutIntervalForResource;
  // Header fields added to every request that does not set them itself.
  HttpHeaders httpAdditionalHeaders;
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
