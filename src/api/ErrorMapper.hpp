#pragma once
// Turns whatever a transport, the pipeline or a reader failed with into a SimplifiedAPIError.

#include <cstdint>
#include <memory>

#include <vernalo/SdkConfiguration.hpp>

#include "api/SimplifiedAPIError.hpp"
#include "platform/net/PlatformError.hpp"

namespace vernalo {

class ConfigurationInForce;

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
  // URL; everything else → networkError carrying the error. Reads `inForce`'s current snapshot
  // (only for a URL error that is not a cancellation). Never fails, never logs.
  static SimplifiedAPIError mapTransportError(const std::shared_ptr<const UnderlyingError>& error,
                                              const ConfigurationInForce& inForce);
  static SimplifiedAPIError mapTransportError(const platform::PlatformError& error,
                                              const ConfigurationInForce& inForce);

  // The same against an explicit configuration (nullptr = none: a TLS failure is a networkError).
  static SimplifiedAPIError mapTransportError(const std::shared_ptr<const UnderlyingError>& error,
                                              const SdkConfiguration* configuration);
};

}  // namespace vernalo
