#pragma once
// Turns whatever a transport, the pipeline or a reader failed with into a SimplifiedAPIError.

#include <cstdint>
#include <memory>

#include <vernalo/SdkConfiguration.hpp>

#include "api/SimplifiedAPIError.hpp"
#include "platform/net/PlatformError.hpp"

namespace vernalo {

class ErrorMapper {
 public:
  // URL-loading error codes ("NSURLErrorDomain") the mapping looks at.
  static constexpr std::int64_t kUrlErrorCancelled = -999;
  static constexpr std::int64_t kUrlErrorNotConnectedToInternet = -1009;
  static constexpr std::int64_t kUrlErrorSecureConnectionFailed = -1200;
  static constexpr std::int64_t kUrlErrorServerCertificateHasBadDate = -1201;
  static constexpr std::int64_t kUrlErrorServerCertificateUntrusted = -1202;
  static constexpr std::int64_t kUrlErrorServerCertificateHasUnknownRoot = -1203;
  static constexpr std::int64_t kUrlErrorServerCertificateNotYetValid = -1204;

  // Already a SimplifiedAPIError: returned unchanged.
  static SimplifiedAPIError mapTransportError(const SimplifiedAPIError& error) { return error; }

  // Any other error: outside "NSURLErrorDomain" → networkError; cancelled → cancelled; a TLS
  // failure → sslPinningFailed only when the configuration names a PEM URL and a non-empty base
  // URL; everything else → networkError carrying the error. Reads the configuration in force
  // (ConfigurationInForce) without a lock. Never fails, never logs.
  static SimplifiedAPIError mapTransportError(const std::shared_ptr<const UnderlyingError>& error);
  static SimplifiedAPIError mapTransportError(const platform::PlatformError& error);

  // The same against an explicit configuration (nullptr = none).
  static SimplifiedAPIError mapTransportError(const std::shared_ptr<const UnderlyingError>& error,
                                              const SdkConfiguration* configuration);
};

}  // namespace vernalo
