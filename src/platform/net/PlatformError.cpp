/*
 * Builds error values from a domain, a numeric code and a text, and converts between them and
 * UrlErrorCode. url() stores the enumerator as an integer under the URL domain, together with its
 * fixed text. urlCode() turns the number back only when the domain matches, so an equal number
 * from another domain is not mistaken for a URL error.
 */
#include "platform/net/PlatformError.hpp"

#include <utility>

namespace vernalo::platform {

// In each initializer the name outside the parentheses is the member and the one inside is the
// parameter. failingUrl and underlyingDescription are not set here; url() assigns them afterwards.
PlatformError::PlatformError(std::string domain, std::int64_t code,
                             std::string localizedDescription)
    : domain(std::move(domain)),
      code(code),
      localizedDescription(std::move(localizedDescription)) {}

// The fixed text and the cause's own text are kept apart: for a refused certificate,
// localizedDescription holds the sentence chosen by the code and underlyingDescription holds
// OpenSSL's wording.
PlatformError PlatformError::url(UrlErrorCode code, std::optional<std::string> failingUrl,
                                 std::string underlyingDescription) {
  PlatformError error(kUrlErrorDomain, static_cast<std::int64_t>(code), urlErrorDescription(code));
  error.failingUrl = std::move(failingUrl);
  error.underlyingDescription = std::move(underlyingDescription);
  return error;
}

std::optional<UrlErrorCode> PlatformError::urlCode() const {
  if (domain != kUrlErrorDomain) return std::nullopt;
  // The number is not checked against the enumerators, so a caller that switches on the result
  // needs a fallback branch.
  return static_cast<UrlErrorCode>(code);
}

std::string urlErrorDescription(UrlErrorCode code) {
  // There is no default label, which lets compilers that warn about unhandled enumerators point
  // out a new one. badUrl and unsupportedUrl share a text, so tell errors apart by code, not by
  // description.
  switch (code) {
    case UrlErrorCode::cancelled:
      return "cancelled";
    case UrlErrorCode::badUrl:
      return "unsupported URL";
    case UrlErrorCode::timedOut:
      return "The request timed out.";
    case UrlErrorCode::unsupportedUrl:
      return "unsupported URL";
    case UrlErrorCode::cannotFindHost:
      return "A server with the specified hostname could not be found.";
    case UrlErrorCode::cannotConnectToHost:
      return "Could not connect to the server.";
    case UrlErrorCode::networkConnectionLost:
      return "The network connection was lost.";
    case UrlErrorCode::dnsLookupFailed:
      return "The DNS lookup failed.";
    case UrlErrorCode::httpTooManyRedirects:
      return "too many HTTP redirects";
    case UrlErrorCode::resourceUnavailable:
      return "The requested resource is unavailable.";
    case UrlErrorCode::notConnectedToInternet:
      return "The Internet connection appears to be offline.";
    case UrlErrorCode::badServerResponse:
      return "The server returned a bad response.";
    case UrlErrorCode::userCancelledAuthentication:
      return "The user cancelled authentication.";
    case UrlErrorCode::userAuthenticationRequired:
      return "User authentication required.";
    case UrlErrorCode::zeroByteResource:
      return "Zero byte resource.";
    case UrlErrorCode::cannotDecodeRawData:
      return "The data could not be decoded.";
    case UrlErrorCode::cannotDecodeContentData:
      return "cannot decode content data";
    case UrlErrorCode::cannotParseResponse:
      return "cannot parse response";
    case UrlErrorCode::dataLengthExceedsMaximum:
      return "resource exceeds maximum size";
    case UrlErrorCode::secureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case UrlErrorCode::serverCertificateHasBadDate:
      return "The certificate for this server has expired.";
    case UrlErrorCode::serverCertificateUntrusted:
      return "The certificate for this server is invalid.";
    case UrlErrorCode::serverCertificateHasUnknownRoot:
      return "The certificate for this server was signed by an unknown certifying authority.";
    case UrlErrorCode::serverCertificateNotYetValid:
      return "The certificate for this server is not yet valid.";
    case UrlErrorCode::clientCertificateRejected:
      return "The server did not accept the certificate.";
    case UrlErrorCode::clientCertificateRequired:
      return "The server requires a client certificate.";
    case UrlErrorCode::cannotLoadFromNetwork:
      return "cannot load from network";
    case UrlErrorCode::cannotCreateFile:
      return "The file could not be created.";
    // Leaves the switch for the final return, which also serves values that match no label.
    case UrlErrorCode::unknown:
      break;
  }
  return "An unknown error occurred.";
}

}  // namespace vernalo::platform
