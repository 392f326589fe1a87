/*
 * Holds the head of an HTTP answer and derives the body length and media type from its headers on
 * each call, without caching.
 */
#include "platform/net/HttpUrlResponse.hpp"

#include <charconv>

namespace vernalo::platform {

HttpUrlResponse::HttpUrlResponse(std::optional<Url> url, int statusCode, std::string httpVersion,
                                 HttpHeaders headers)
    : url_(std::move(url)),
      statusCode_(statusCode),
      httpVersion_(std::move(httpVersion)),
      headers_(std::move(headers)) {}

std::int64_t HttpUrlResponse::expectedContentLength() const {
  auto text = headers_.value("Content-Length");
  if (!text) return -1;
  std::int64_t length = -1;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
  // The whole value must be a non-negative number that fits 64 bits: "42" gives 42, while "42 ",
  // "-1" or an overflow gives -1, as a missing header does.
  if (ec != std::errc() || end != text->data() + text->size() || length < 0) return -1;
  return length;
}

std::optional<std::string> HttpUrlResponse::mimeType() const {
  auto type = headers_.value("Content-Type");
  if (!type) return std::nullopt;
  auto semicolon = type->find(';');
  // A view into type, which outlives it: "Text/HTML ; charset=utf-8" is cut to "Text/HTML ", then
  // trimmed and lowered to "text/html".
  std::string_view bare(type->data(), semicolon == std::string::npos ? type->size() : semicolon);
  while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.remove_suffix(1);
  while (!bare.empty() && (bare.front() == ' ' || bare.front() == '\t')) bare.remove_prefix(1);
  return toLowerAscii(bare);
}

}  // namespace vernalo::platform
