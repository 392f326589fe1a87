#pragma once
// One URL-loading request: URL, optional method, headers, body, time-out and a property bag that
// travels with the request inside the process and is never sent. The bag is generic: whoever puts
// a property there names its key.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/Json.hpp"
#include "platform/net/HttpHeaders.hpp"
#include "platform/net/Url.hpp"

namespace vernalo::platform {

// The platform request's default time-out.
inline constexpr std::chrono::duration<double> kDefaultRequestTimeout{60.0};

class UrlRequest {
 public:
  UrlRequest() = default;
  explicit UrlRequest(Url url) : url_(std::move(url)) {}

  // Absent only for a request made without one; the session fails such a request with badUrl.
  const std::optional<Url>& url() const { return url_; }
  void setUrl(std::optional<Url> url) { url_ = std::move(url); }

  // The method as set; none when never set (then the request is sent as "GET").
  const std::optional<std::string>& method() const { return method_; }
  // The method on the wire: the one set, else "GET".
  std::string effectiveMethod() const { return method_.value_or("GET"); }
  void setMethod(std::optional<std::string> method) { method_ = std::move(method); }

  HttpHeaders& headers() { return headers_; }
  const HttpHeaders& headers() const { return headers_; }
  // Shorthands of headers().set / value (names case-insensitive).
  void setValue(std::string_view value, std::string_view header) { headers_.set(header, value); }
  std::optional<std::string> value(std::string_view header) const { return headers_.value(header); }

  // Body bytes; none when there is no body.
  const std::optional<std::string>& body() const { return body_; }
  void setBody(std::optional<std::string> body) { body_ = std::move(body); }

  // Idle time-out: the longest wait for the connection or for more data. Default 60 s; a session
  // uses the shorter of this and its configuration's request time-out.
  std::chrono::duration<double> timeoutInterval() const { return timeout_; }
  void setTimeoutInterval(std::chrono::duration<double> timeout) { timeout_ = timeout; }

  // Property bag: values are JSON (string, bool, number, or any JSON value). Copied with the
  // request, never sent on the wire.
  void setProperty(std::string_view key, json::Json value);
  // The value under `key`; none when absent.
  const json::Json* property(std::string_view key) const;
  void removeProperty(std::string_view key);
  const std::map<std::string, json::Json, std::less<>>& properties() const { return properties_; }

 private:
  std::optional<Url> url_;
  std::optional<std::string> method_;
  HttpHeaders headers_;
  std::optional<std::string> body_;
  std::chrono::duration<double> timeout_ = kDefaultRequestTimeout;
  std::map<std::string, json::Json, std::less<>> properties_;
};

}  // namespace vernalo::platform
