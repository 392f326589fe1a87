/*
 * Gives the JSON kit a static form of the error's two-member object, written through the error's
 * accessors and read back through its constructor.
 */
#include "api/APIErrorJson.hpp"

#include "json/Json.hpp"

namespace vernalo {

json::Json WireForm<APIError>::toJson(const APIError& error) {
  json::Json out = json::objectWithCapacity(2);
  out["code"] = error.code();
  out["detail"] = error.detail();
  return out;
}

json::Decoded<APIError> WireForm<APIError>::fromJson(const json::Json& value,
                                                     const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  auto code = reader->required<std::int64_t>("code");
  if (!code) return std::unexpected(code.error());
  auto detail = reader->required<std::string>("detail");
  if (!detail) return std::unexpected(detail.error());
  // Both results were checked above, so dereferencing them is valid; the detail is moved because
  // the local is not used again.
  return APIError(*code, std::move(*detail));
}

}  // namespace vernalo
