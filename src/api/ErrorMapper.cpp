/*
 * Sorts transport failures into cancellations, failed certificate pinning and network errors that
 * carry their cause. The PlatformError overload wraps its domain, code and text, then calls the
 * shared-pointer overload, which fetches the current configuration only when the outcome may
 * depend on it. The last overload applies the full rules to that configuration.
 */
#include "api/ErrorMapper.hpp"

#include "core/config/ConfigurationInForce.hpp"

namespace vernalo {
SimplifiedAPIError ErrorMapper::mapTransportError(const platform::PlatformError& error,
                                                  const ConfigurationInForce& inForce) {
  return mapTransportError(
      UnderlyingError::make(error.domain, error.code, error.localizedDescription), inForce);
}

SimplifiedAPIError ErrorMapper::mapTransportError(
    const std::shared_ptr<const UnderlyingError>& error, const ConfigurationInForce& inForce) {
  if (!error || error->domain != UnderlyingError::kUrlErrorDomain) {
    return SimplifiedAPIError::networkError(error);
  }
  if (error->code == kUrlErrorCancelled) return SimplifiedAPIError::cancelled();
  auto configuration = inForce.current();
  return mapTransportError(error, configuration.get());
}

SimplifiedAPIError ErrorMapper::mapTransportError(
    const std::shared_ptr<const UnderlyingError>& error, const SdkConfiguration* configuration) {
  // Repeats the checks made above because callers can also enter here directly, with a null error
  // or one from another domain.
  if (!error || error->domain != UnderlyingError::kUrlErrorDomain) {
    return SimplifiedAPIError::networkError(error);
  }
  if (error->code == kUrlErrorCancelled) return SimplifiedAPIError::cancelled();
  // A TLS failure counts as a pinning failure only where pinning is configured: code -1202 without
  // a PEM URL stays a network error.
  if (configuration == nullptr || !configuration->apiSslCertificatePemUrl) {
    return SimplifiedAPIError::networkError(error);
  }
  if (!configuration->apiBaseURL || configuration->apiBaseURL->empty()) {
    return SimplifiedAPIError::networkError(error);
  }
  switch (error->code) {
    case kUrlErrorSecureConnectionFailed:
    case kUrlErrorServerCertificateHasBadDate:
    case kUrlErrorServerCertificateUntrusted:
    case kUrlErrorServerCertificateHasUnknownRoot:
    case kUrlErrorServerCertificateNotYetValid:
      return SimplifiedAPIError::sslPinningFailed();
    default:
      return SimplifiedAPIError::networkError(error);
  }
}

}  // namespace vernalo
