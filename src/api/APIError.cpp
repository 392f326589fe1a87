/*
 * Converts an API error to and from a JSON object with an integer code and a text detail. Reading
 * takes the code before the detail and hands back the first failure unchanged, so no half-filled
 * error is ever built.
 */
#include <vernalo/APIError.hpp>

#include "json/Json.hpp"

namespace vernalo {

json::Json APIError::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["code"] = code_;
  out["detail"] = detail_;
  return out;
}

json::Decoded<APIError> APIError::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  auto code = reader->required<std::int64_t>("code");
  if (!code) return std::unexpected(code.error());
  auto detail = reader->required<std::string>("detail");
  if (!detail) return std::unexpected(detail.error());
  return APIError(*code, std::move(*detail));
}

}  // namespace vernalo
