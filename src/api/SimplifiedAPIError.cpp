/*
 * Builds the SDK's API errors and renders them in two ways: a sentence for people and a compact
 * form with the case name. An error holds a kind plus, for some kinds, a status code or a shared
 * underlying error. JSON decoding and encoding failures are first turned into an UnderlyingError,
 * then wrapped by the factory that takes the pointer. Both renderings choose by kind, so a new
 * kind needs a name in the table and a branch in the switch.
 */
#include "api/SimplifiedAPIError.hpp"

#include <array>

namespace vernalo {
namespace {

// The case names, in the order of SimplifiedAPIError::Kind.
constexpr std::array<const char*, 13> kCaseNames = {
    "decodingError",    "encodingError",      "httpError",          "networkError",
    "invalidRequest",   "invalidURL",         "invalidResponse",    "noData",
    "tokenMissing",     "tokenRefreshFailed", "maxRetriesExceeded", "cancelled",
    "sslPinningFailed",
};

}  // namespace

// The object is const and shared, so copies of an error can point to the same details without one
// changing them for another.
std::shared_ptr<const UnderlyingError> UnderlyingError::make(std::string domain, std::int64_t code,
                                                             std::string localizedDescription) {
  return std::make_shared<const UnderlyingError>(
      UnderlyingError{std::move(domain), code, std::move(localizedDescription)});
}

std::shared_ptr<const UnderlyingError> UnderlyingError::from(const json::DecodeError& error) {
  // The JSON error brings only its description here, so the code is fixed at 0 and the domain
  // tells decoding from encoding failures.
  return make(kDecodingDomain, 0, error.describe());
}

std::shared_ptr<const UnderlyingError> UnderlyingError::from(const json::EncodeError& error) {
  return make(kEncodingDomain, 0, error.describe());
}

// A null pointer is accepted: errorDescription then ends after "Decoding error: ", and textualForm
// gives the bare case name.
SimplifiedAPIError SimplifiedAPIError::decodingError(std::shared_ptr<const UnderlyingError> error) {
  SimplifiedAPIError e(Kind::decodingError);
  e.underlying_ = std::move(error);
  return e;
}

SimplifiedAPIError SimplifiedAPIError::encodingError(std::shared_ptr<const UnderlyingError> error) {
  SimplifiedAPIError e(Kind::encodingError);
  e.underlying_ = std::move(error);
  return e;
}

SimplifiedAPIError SimplifiedAPIError::networkError(std::shared_ptr<const UnderlyingError> error) {
  SimplifiedAPIError e(Kind::networkError);
  e.underlying_ = std::move(error);
  return e;
}

// Converts and hands over to the pointer overload, so both routes build the error in one place.
SimplifiedAPIError SimplifiedAPIError::decodingError(const json::DecodeError& error) {
  return decodingError(UnderlyingError::from(error));
}

SimplifiedAPIError SimplifiedAPIError::encodingError(const json::EncodeError& error) {
  return encodingError(UnderlyingError::from(error));
}

// The only factory here that sets a status code. For 404 the two renderings are "HTTP error: 404"
// and "httpError(404)".
SimplifiedAPIError SimplifiedAPIError::httpError(std::int64_t statusCode) {
  SimplifiedAPIError e(Kind::httpError);
  e.statusCode_ = statusCode;
  return e;
}

std::string SimplifiedAPIError::errorDescription() const {
  // Taken up front with an empty fallback, so the branches that append it need no null check.
  const std::string carried = underlying_ ? underlying_->localizedDescription : std::string();
  switch (kind_) {
    case Kind::decodingError:
      return "Decoding error: " + carried;
    case Kind::encodingError:
      return "Encoding error: " + carried;
    case Kind::httpError:
      return "HTTP error: " + std::to_string(statusCode_);
    case Kind::networkError:
      return "Network error: " + carried;
    case Kind::invalidRequest:
      return "Invalid request";
    case Kind::invalidURL:
      return "Invalid URL";
    case Kind::invalidResponse:
      return "Invalid response";
    case Kind::noData:
      return "No data received";
    case Kind::tokenMissing:
      return "API token missing";
    case Kind::tokenRefreshFailed:
      return "Token refresh failed";
    case Kind::maxRetriesExceeded:
      return "Maximum retries exceeded";
    case Kind::cancelled:
      return "Request was cancelled";
    case Kind::sslPinningFailed:
      return "SSL pinning validation failed";
  }
  // Reached only if the kind matches no case above. Without a default label, compilers that check
  // enum switches can point out a missing case.
  return "Unknown error";
}

std::string SimplifiedAPIError::textualForm() const {
  // The kind's numeric value is the index, so the names must keep the enum's order. at() throws
  // for a kind beyond the table instead of reading past its end.
  const std::string name = kCaseNames.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::httpError) return name + "(" + std::to_string(statusCode_) + ")";
  if (!underlying_) return name;
  // For a network error with domain D, code -1 and text lost, this gives networkError(Error
  // Domain=D Code=-1 "lost"). Quotes inside the description are not escaped, so the form is meant
  // for reading, not for parsing back.
  return name + "(Error Domain=" + underlying_->domain +
         " Code=" + std::to_string(underlying_->code) + " \"" + underlying_->localizedDescription +
         "\")";
}

}  // namespace vernalo
