#pragma once
// The error object the host app receives in the callbacks of the public interface. Wire form:
// {"code": <integer>, "detail": <string>}, in that order; both keys required when read.

#include <cstdint>
#include <map>
#include <string>

#include <vernalo/Export.hpp>

namespace vernalo {

class VERNALO_EXPORT APIError {
 public:
  static constexpr const char* kErrorDomain = "qx.vernalo.APIError";
  // The key under which errorUserInfo() holds the detail (the platform's localized-description
  // key).
  static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

  APIError(std::int64_t code, std::string detail) : code_(code), detail_(std::move(detail)) {}
  virtual ~APIError() = default;
  APIError(const APIError&) = default;
  APIError& operator=(const APIError&) = default;

  std::int64_t code() const { return code_; }
  const std::string& detail() const { return detail_; }

  // The platform-error view: domain "qx.vernalo.APIError", code, and user information holding the
  // detail as the localized description.
  static const char* errorDomain() { return kErrorDomain; }
  virtual std::int64_t errorCode() const { return code_; }
  virtual std::map<std::string, std::string> errorUserInfo() const {
    return {{kLocalizedDescriptionKey, detail_}};
  }
  std::string localizedDescription() const { return detail_; }

  bool operator==(const APIError& other) const {
    return code_ == other.code_ && detail_ == other.detail_;
  }

 private:
  std::int64_t code_;
  std::string detail_;
};

}  // namespace vernalo
