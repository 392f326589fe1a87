#include "api/HttpMetric.hpp"

#include "json/JsonCodec.hpp"

namespace vernalo {

json::Json HttpMetric::toJson() const {
  json::Json out = json::objectWithCapacity(13);
  if (duration) out["duration"] = *duration;
  if (requestStartTimestamp) out["requestStartTimestamp"] = *requestStartTimestamp;
  out["url"] = url;
  out["method"] = httpMethodToJson(method);
  out["customAttributes"] = json::encodeStringMap(customAttributes);
  out["responseCode"] = responseCode;
  out["requestPayloadSize"] = requestPayloadSize;
  if (responsePayloadSize) out["responsePayloadSize"] = *responsePayloadSize;
  if (responseContentType) out["responseContentType"] = *responseContentType;
  if (requestStartTime) out["requestStartTime"] = *requestStartTime;
  if (requestEndTime) out["requestEndTime"] = *requestEndTime;
  if (responseStartTime) out["responseStartTime"] = *responseStartTime;
  if (responseEndTime) out["responseEndTime"] = *responseEndTime;
  return out;
}

json::Decoded<HttpMetric> HttpMetric::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  HttpMetric out;
  VERNALO_JSON_READ(out.duration, reader->optional<std::uint64_t>("duration"));
  VERNALO_JSON_READ(out.requestStartTimestamp,
                    reader->optional<std::uint64_t>("requestStartTimestamp"));
  VERNALO_JSON_READ(out.url, reader->required<std::string>("url"));
  const json::Json* method = reader->find("method");
  if (method == nullptr)
    return std::unexpected(json::DecodeError{reader->childPath("method"), "key missing"});
  VERNALO_JSON_READ(out.method, httpMethodFromJson(*method, reader->childPath("method")));
  VERNALO_JSON_READ(out.customAttributes, json::requiredStringMap(*reader, "customAttributes"));
  VERNALO_JSON_READ(out.responseCode, reader->required<std::int64_t>("responseCode"));
  VERNALO_JSON_READ(out.requestPayloadSize, reader->required<std::uint64_t>("requestPayloadSize"));
  VERNALO_JSON_READ(out.responsePayloadSize,
                    reader->optional<std::uint64_t>("responsePayloadSize"));
  VERNALO_JSON_READ(out.responseContentType, reader->optional<std::string>("responseContentType"));
  VERNALO_JSON_READ(out.requestStartTime, reader->optional<std::string>("requestStartTime"));
  VERNALO_JSON_READ(out.requestEndTime, reader->optional<std::string>("requestEndTime"));
  VERNALO_JSON_READ(out.responseStartTime, reader->optional<std::string>("responseStartTime"));
  VERNALO_JSON_READ(out.responseEndTime, reader->optional<std::string>("responseEndTime"));
  return out;
}

}  // namespace vernalo
