#pragma once
// The platform's error object for URL loading: a domain, a numeric code and a readable text.

#include <cstdint>
#include <optional>
#include <string>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

// Error domain of every URL-loading failure.
inline constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";

// The URL-loading error codes, with the platform's values.
enum class UrlErrorCode : std::int64_t {
  unknown = -1,
  cancelled = -999,
  badUrl = -1000,
  timedOut = -1001,
  unsupportedUrl = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  dnsLookupFailed = -1006,
  httpTooManyRedirects = -1007,
  resourceUnavailable = -1008,
  notConnectedToInternet = -1009,
  badServerResponse = -1011,
  userCancelledAuthentication = -1012,
  userAuthenticationRequired = -1013,
  zeroByteResource = -1014,
  cannotDecodeRawData = -1015,
  cannotDecodeContentData = -1016,
  cannotParseResponse = -1017,
  dataLengthExceedsMaximum = -1103,
  secureConnectionFailed = -1200,
  serverCertificateHasBadDate = -1201,
  serverCertificateUntrusted = -1202,
  serverCertificateHasUnknownRoot = -1203,
  serverCertificateNotYetValid = -1204,
  clientCertificateRejected = -1205,
  clientCertificateRequired = -1206,
  cannotLoadFromNetwork = -2000,
  cannotCreateFile = -3000,
};

// One failure. `domain` is kUrlErrorDomain for everything the URL session reports; other layers may
// build errors of their own domains with the same shape.
struct VERNALO_EXPORT PlatformError {
  std::string domain = kUrlErrorDomain;
  std::int64_t code = static_cast<std::int64_t>(UrlErrorCode::unknown);
  // Human-readable text in the platform's style ("The request timed out."); never empty for errors
  // the session makes.
  std::string localizedDescription;
  // The URL the failing request was loading, when there was one.
  std::optional<std::string> failingUrl;
  // Lower-level detail (curl's message, the TLS verify error); for logs and tests, not for users.
  std::string underlyingDescription;

  PlatformError() = default;
  PlatformError(std::string domain, std::int64_t code, std::string localizedDescription = {});

  // An error of kUrlErrorDomain with the standard text of `code`.
  static PlatformError url(UrlErrorCode code, std::optional<std::string> failingUrl = std::nullopt,
                           std::string underlyingDescription = {});

  bool isUrlError(UrlErrorCode c) const {
    return domain == kUrlErrorDomain && code == static_cast<std::int64_t>(c);
  }
  // The URL-loading code, when the domain is kUrlErrorDomain.
  std::optional<UrlErrorCode> urlCode() const;

  bool operator==(const PlatformError& other) const {
    return domain == other.domain && code == other.code;
  }
};

// The platform's standard text for a URL error code ("The request timed out.").
VERNALO_EXPORT std::string urlErrorDescription(UrlErrorCode code);

}  // namespace vernalo::platform
