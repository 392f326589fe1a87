#pragma once
// The failure type of the API client and the request pipeline.

#include <cstdint>
#include <memory>
#include <string>

#include "json/Json.hpp"

namespace vernalo {

// An error reported below the API client (URL loading, a transport, a JSON reader or writer). It is
// kept whole inside a SimplifiedAPIError so nothing of it is lost; copies share one instance.
struct UnderlyingError {
  std::string domain;  // "NSURLErrorDomain" for URL-loading errors
  std::int64_t code = 0;
  std::string localizedDescription;

  static constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";
  static constexpr const char* kDecodingDomain = "qx.vernalo.DecodingError";
  static constexpr const char* kEncodingDomain = "qx.vernalo.EncodingError";

  static std::shared_ptr<const UnderlyingError> make(std::string domain, std::int64_t code,
                                                     std::string localizedDescription);
  static std::shared_ptr<const UnderlyingError> from(const json::DecodeError& error);
  static std::shared_ptr<const UnderlyingError> from(const json::EncodeError& error);
};

class SimplifiedAPIError {
 public:
  // In declaration order; four carry a value (decodingError, encodingError and networkError an
  // underlying error, httpError a status code).
  enum class Kind {
    decodingError,
    encodingError,
    httpError,
    networkError,
    invalidRequest,
    invalidURL,
    invalidResponse,
    noData,
    tokenMissing,
    tokenRefreshFailed,
    maxRetriesExceeded,
    cancelled,
    sslPinningFailed,
  };

  static SimplifiedAPIError decodingError(std::shared_ptr<const UnderlyingError> error);
  static SimplifiedAPIError encodingError(std::shared_ptr<const UnderlyingError> error);
  static SimplifiedAPIError httpError(std::int64_t statusCode);
  static SimplifiedAPIError networkError(std::shared_ptr<const UnderlyingError> error);
  static SimplifiedAPIError decodingError(const json::DecodeError& error);
  static SimplifiedAPIError encodingError(const json::EncodeError& error);
  static SimplifiedAPIError invalidRequest() { return SimplifiedAPIError(Kind::invalidRequest); }
  static SimplifiedAPIError invalidURL() { return SimplifiedAPIError(Kind::invalidURL); }
  static SimplifiedAPIError invalidResponse() { return SimplifiedAPIError(Kind::invalidResponse); }
  static SimplifiedAPIError noData() { return SimplifiedAPIError(Kind::noData); }
  static SimplifiedAPIError tokenMissing() { return SimplifiedAPIError(Kind::tokenMissing); }
  static SimplifiedAPIError tokenRefreshFailed() {
    return SimplifiedAPIError(Kind::tokenRefreshFailed);
  }
  static SimplifiedAPIError maxRetriesExceeded() {
    return SimplifiedAPIError(Kind::maxRetriesExceeded);
  }
  static SimplifiedAPIError cancelled() { return SimplifiedAPIError(Kind::cancelled); }
  static SimplifiedAPIError sslPinningFailed() {
    return SimplifiedAPIError(Kind::sslPinningFailed);
  }

  Kind kind() const { return kind_; }
  // The carried error of decodingError, encodingError and networkError; nullptr for other kinds.
  const std::shared_ptr<const UnderlyingError>& underlying() const { return underlying_; }
  // The status of httpError; 0 for other kinds.
  std::int64_t statusCode() const { return statusCode_; }

  // "HTTP error: 503", "Network error: " + the underlying description, "Invalid URL", …; never
  // empty.
  std::string errorDescription() const;
  std::string localizedDescription() const { return errorDescription(); }
  // The case and its payload, as the value reads when printed whole ("httpError(503)",
  // "networkError(Error Domain=NSURLErrorDomain Code=-1005 \"The network connection was
  // lost.\")", "cancelled"); for diagnostics.
  std::string textualForm() const;

 private:
  explicit SimplifiedAPIError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::shared_ptr<const UnderlyingError> underlying_;
  std::int64_t statusCode_ = 0;
};

}  // namespace vernalo
