#pragma once
// One URL-loading request: URL, optional method, headers, body, time-out and a property bag that
// travels with the request inside the process and is never sent. The bag is generic: whoever puts
// a property there names its key.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vernalo/Export.hpp"
#include "vernalo/platform/net/HttpHeaders.hpp"
#include "vernalo/platform/net/Url.hpp"

namespace vernalo::platform {

namespace detail {
// The property bag and the type of its values: the SDK's own, defined in its internal header
// (platform/net/UrlRequest.hpp of the library's sources), so hosts neither see nor use them.
struct RequestProperties;
struct RequestPropertyTag;
template <class Tag>
struct RequestPropertyValue;
}  // namespace detail

// The platform request's default time-out.
inline constexpr std::chrono::duration<double> kDefaultRequestTimeout{60.0};

class VERNALO_EXPORT UrlRequest {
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

  // Property bag (the SDK's own; values of its JSON type): copied with the request, never sent on
  // the wire. Usable where the library's internal header defines the value type.
  template <class Tag = detail::RequestPropertyTag,
            class Value = typename detail::RequestPropertyValue<Tag>::type>
  void setProperty(std::string_view key, std::type_identity_t<Value> value);
  // The value under `key`; none when absent.
  template <class Tag = detail::RequestPropertyTag,
            class Value = typename detail::RequestPropertyValue<Tag>::type>
  const Value* property(std::string_view key) const;
  void removeProperty(std::string_view key);
  template <class Tag = detail::RequestPropertyTag,
            class Value = typename detail::RequestPropertyValue<Tag>::type>
  const std::map<std::string, Value, std::less<>>& properties() const;

 private:
  std::optional<Url> url_;
  std::optional<std::string> method_;
  HttpHeaders headers_;
  std::optional<std::string> body_;
  std::chrono::duration<double> timeout_ = kDefaultRequestTimeout;
  // Shared by copies of the request until one of them changes its bag.
  std::shared_ptr<const detail::RequestProperties> properties_;
};

}  // namespace vernalo::platform
