#pragma once
// The head of an HTTP answer: URL, status, version and header fields.

#include <cstdint>
#include <optional>
#include <string>

#include "vernalo/Export.hpp"
#include "vernalo/platform/net/HttpHeaders.hpp"
#include "vernalo/platform/net/Url.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT HttpUrlResponse {
 public:
  // Answers of the network are made by the session; callers may build synthetic ones too.
  HttpUrlResponse(std::optional<Url> url, int statusCode, std::string httpVersion = "HTTP/1.1",
                  HttpHeaders headers = {});

  // The URL that answered (after redirects).
  const std::optional<Url>& url() const { return url_; }
  int statusCode() const { return statusCode_; }
  // "HTTP/1.0", "HTTP/1.1", "HTTP/2" or "HTTP/3".
  const std::string& httpVersion() const { return httpVersion_; }
  const HttpHeaders& headers() const { return headers_; }
  // Header value by name, any letter case (the platform's value(forHTTPHeaderField:)).
  std::optional<std::string> value(std::string_view header) const { return headers_.value(header); }
  // The "Content-Length" as announced, -1 when unknown.
  std::int64_t expectedContentLength() const;
  // The "Content-Type" value before any ";", lower-cased; none when absent.
  std::optional<std::string> mimeType() const;

 private:
  std::optional<Url> url_;
  int statusCode_;
  std::string httpVersion_;
  HttpHeaders headers_;
};

}  // namespace vernalo::platform
