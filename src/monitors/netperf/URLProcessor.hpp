#pragma once
// The URL rules of network performance monitoring: a URL is reduced to what may be reported
// (scheme, host, port and path; never user, password, query or fragment) and tested: http or https
// only, a real host of bounded length, a port above 0 when one is written, and, when the remote
// settings name hosts, one of those hosts (compared letter for letter, case included).

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/net/Url.hpp"

namespace vernalo {

struct URLValidationConfig {
  // Empty: every host is admitted.
  std::set<std::string> whitelistedHosts;
  std::size_t maxHostLength = 255;
  std::set<std::string> validSchemes{"http", "https"};

  // The rules as the monitor and the start service build them: `hosts`, 255, http and https.
  static URLValidationConfig withHosts(std::set<std::string> hosts);
};

struct URLValidationError {
  std::string message;
};

// Immutable once made: a new set of rules is a new processor. Any thread.
class URLProcessor {
 public:
  explicit URLProcessor(URLValidationConfig config) : validationConfig_(std::move(config)) {}

  const URLValidationConfig& validationConfig() const { return validationConfig_; }

  // The sanitised URL of `text`, or the first rule it breaks: "URL cannot be empty", "Invalid URL
  // format", then validateURL's messages.
  std::expected<platform::Url, URLValidationError> processAndValidateURL(
      std::string_view text) const;
  // `text` without user, password, query and fragment; none when it does not parse.
  static std::optional<platform::Url> sanitizeURL(std::string_view text);
  // The checks in order: scheme, host, host length, whitelist, port; the first failure is given.
  std::expected<void, URLValidationError> validateURL(const platform::Url& url) const;

 private:
  URLValidationConfig validationConfig_;
};

}  // namespace vernalo
