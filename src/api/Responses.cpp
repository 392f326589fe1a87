#include "api/Responses.hpp"

#include "core/log/SdkLogger.hpp"
#include "json/JsonCodec.hpp"

namespace vernalo {

json::Json DefinedGeofence::toJson() const {
  json::Json out = json::objectWithCapacity(6);
  out["id"] = id;
  out["latitude"] = latitude;
  out["longitude"] = longitude;
  out["radius"] = radius;
  out["loiteringDelay"] = loiteringDelay;
  out["expirationDuration"] = expirationDuration;
  return out;
}

json::Decoded<DefinedGeofence> DefinedGeofence::fromJson(const json::Json& v,
                                                         const std::string& path) {
  auto r = json::ObjectReader::of(v, path);
  if (!r) return std::unexpected(r.error());
  DefinedGeofence out;
  VERNALO_JSON_READ(out.id, r->required<std::string>("id"));
  VERNALO_JSON_READ(out.latitude, r->required<double>("latitude"));
  VERNALO_JSON_READ(out.longitude, r->required<double>("longitude"));
  VERNALO_JSON_READ(out.radius, r->required<double>("radius"));
  VERNALO_JSON_READ(out.loiteringDelay, r->required<std::int64_t>("loiteringDelay"));
  VERNALO_JSON_READ(out.expirationDuration, r->required<std::uint64_t>("expirationDuration"));
  return out;
}

json::Json APICommonResponse::toJson() const {
  json::Json out = json::objectWithCapacity(3);
  if (sessionId) out["sessionId"] = *sessionId;
  if (settings) out["sdkConfiguration"] = settings->toJson();
  if (geofences) out["geofences"] = json::encodeArray(*geofences);
  return out;
}

json::Decoded<APICommonResponse> APICommonResponse::fromJson(const json::Json& v,
                                                             const std::string& path) {
  auto r = json::ObjectReader::of(v, path);
  if (!r) return std::unexpected(r.error());
  APICommonResponse out;
  VERNALO_JSON_READ(out.sessionId, r->optional<std::string>("sessionId"));
  // Geofences before settings: a bad list fails the answer without a settings log line.
  VERNALO_JSON_READ(out.geofences, json::optionalArray<DefinedGeofence>(*r, "geofences"));
  if (const json::Json* s = r->find("sdkConfiguration"); s != nullptr && !s->is_null()) {
    auto settings = SdkSettings::fromJson(*s, r->childPath("sdkConfiguration"));
    if (settings) {
      out.settings = std::move(*settings);
    } else {
      ln.error([&] { return std::string(kUnreadableSettingsLog) + settings.error().describe(); });
    }
  }
  return out;
}

json::Json StartResponse::toJson() const {
  json::Json out = json::objectWithCapacity(3);
  out["token"] = token;
  out["sessionId"] = sessionId;
  out["sdkConfiguration"] = settings.toJson();
  return out;
}

json::Decoded<StartResponse> StartResponse::fromJson(const json::Json& v, const std::string& path) {
  auto r = json::ObjectReader::of(v, path);
  if (!r) return std::unexpected(r.error());
  StartResponse out;
  VERNALO_JSON_READ(out.token, r->required<std::string>("token"));
  VERNALO_JSON_READ(out.sessionId, r->required<std::string>("sessionId"));
  VERNALO_JSON_READ(out.settings, json::requiredMember<SdkSettings>(*r, "sdkConfiguration"));
  return out;
}

}  // namespace vernalo
