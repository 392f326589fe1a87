/*
 * Reduces a URL to its reportable parts and then checks it against the configured rules.
 * processAndValidateURL runs sanitizeURL before validateURL, so the rules see the same URL the
 * caller receives. Failures come back as values carrying a message, and the first broken rule ends
 * the check.
 */
#include "monitors/netperf/URLProcessor.hpp"

#include "platform/net/HttpHeaders.hpp"

namespace vernalo {
namespace {

// Blank text gives an empty view; the result points into the caller's text and must not outlive
// it.
std::string_view trimmed(std::string_view text) {
  const char* kSpace = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Characters, not bytes: UTF-8 continuation bytes do not count.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx. The two bytes 0xC3 0xA9 therefore count as one
  // character: the first is counted, the second is not.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// ["a", "b"] in the set's order.
std::string setText(const std::set<std::string>& hosts) {
  std::string text = "[";
  for (const auto& host : hosts) {
    // A size above 1 means a host already follows the bracket, so the separator goes only between
    // entries.
    if (text.size() > 1) text += ", ";
    text += "\"" + host + "\"";
  }
  return text + "]";
}

URLValidationError failure(std::string message) { return URLValidationError{std::move(message)}; }

}  // namespace

URLValidationConfig URLValidationConfig::withHosts(std::set<std::string> hosts) {
  URLValidationConfig config;
  config.whitelistedHosts = std::move(hosts);
  return config;
}

std::expected<platform::Url, URLValidationError> URLProcessor::processAndValidateURL(
    std::string_view text) const {
  if (text.empty()) return std::unexpected(failure("URL cannot be empty"));
  auto sanitized = sanitizeURL(text);
  if (!sanitized) return std::unexpected(failure("Invalid URL format"));
  if (auto valid = validateURL(*sanitized); !valid) return std::unexpected(valid.error());
  return *sanitized;
}

std::optional<platform::Url> URLProcessor::sanitizeURL(std::string_view text) {
  auto url = platform::Url::parse(text);
  if (!url) return std::nullopt;
  // With nothing to remove, the parsed URL is returned without being rebuilt.
  if (!url->user() && !url->password() && !url->query() && !url->fragment()) return url;
  // Rebuilt from the parts to keep, so a part not named here is dropped. With a user, port 8443,
  // path /a and query x=1, what remains is the scheme, the host, :8443 and /a.
  std::string kept;
  if (!url->scheme().empty()) {
    kept += url->scheme();
    kept += ':';
  }
  if (url->host()) {
    kept += "//";
    kept += *url->host();
    if (url->port()) {
      kept += ':';
      kept += std::to_string(*url->port());
    }
  }
  kept += url->encodedPath();
  return platform::Url::parse(kept);
}

std::expected<void, URLValidationError> URLProcessor::validateURL(const platform::Url& url) const {
  const auto& config = validationConfig_;
  // The scheme is lowered before the lookup, so "HTTPS" passes; entries in validSchemes must
  // therefore be lower case.
  if (url.scheme().empty() || !config.validSchemes.contains(platform::toLowerAscii(url.scheme())))
    return std::unexpected(failure("URL must use HTTP or HTTPS scheme"));
  if (!url.host() || trimmed(*url.host()).empty())
    return std::unexpected(failure("URL must have a valid host"));
  const std::string& host = *url.host();
  // The limit is inclusive: with the default, 255 characters pass and 256 fail.
  if (characterCount(host) > config.maxHostLength) {
    return std::unexpected(failure("Host length exceeds maximum allowed (" +
                                   std::to_string(config.maxHostLength) + " characters)"));
  }
  if (!config.whitelistedHosts.empty() && !config.whitelistedHosts.contains(host)) {
    return std::unexpected(failure("Host is not in the whitelist. Whitelisted Hosts: " +
                                   setText(config.whitelistedHosts) + ". Host: " + host + "."));
  }
  // A URL without a written port passes; only an explicit 0 is refused.
  if (url.port() && *url.port() == 0)
    return std::unexpected(failure("Port must be -1 or greater than 0"));
  return {};
}

}  // namespace vernalo
