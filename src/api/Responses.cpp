/*
 * Converts the service's answers to and from JSON. The start answer and a single geofence go
 * through field tables and fail on a bad required member. The common answer is read member by
 * member, because unreadable settings there are logged and dropped while the other members still
 * count.
 */
#include "api/Responses.hpp"

#include "core/log/SdkLogger.hpp"

namespace vernalo {

// The table has internal linkage, so SdkSettings.cpp can use the same name for a different one;
// joining the two sources in one translation unit would make the names clash.
constexpr auto kGeofenceFields =
    json::fields(json::required("id", &DefinedGeofence::id),
                 json::required("latitude", &DefinedGeofence::latitude),
                 json::required("longitude", &DefinedGeofence::longitude),
                 json::required("radius", &DefinedGeofence::radius),
                 json::required("loiteringDelay", &DefinedGeofence::loiteringDelay),
                 json::required("expirationDuration", &DefinedGeofence::expirationDuration));

json::Json DefinedGeofence::toJson() const { return kGeofenceFields.write(*this); }

json::Decoded<DefinedGeofence> DefinedGeofence::fromJson(const json::Json& v,
                                                         const std::string& path) {
  return kGeofenceFields.read(v, path);
}

// Written by hand: the settings are read leniently (with a log line) and after the geofences.
json::Json APICommonResponse::toJson() const {
  json::Json out = json::objectWithCapacity(3);
  if (sessionId) out["sessionId"] = *sessionId;
  if (settings) out["sdkConfiguration"] = settings->toJson();
  // Tests for presence, not for content: an empty list is still written, which keeps "no
  // geofences" apart from "no geofence member".
  if (geofences) out["geofences"] = json::encodeValue(*geofences);
  return out;
}

json::Decoded<APICommonResponse> APICommonResponse::fromJson(const json::Json& v,
                                                             const std::string& path) {
  auto r = json::ObjectReader::of(v, path);
  if (!r) return std::unexpected(r.error());
  APICommonResponse out;
  VERNALO_JSON_READ(out.sessionId, r->optional<std::string>("sessionId"));
  // Geofences before settings: a bad list fails the answer without a settings log line.
  VERNALO_JSON_READ(out.geofences, r->optional<std::vector<DefinedGeofence>>("geofences"));
  // An absent or null member leaves the settings empty without a log line; only a value that is
  // there and fails to read is logged.
  if (const json::Json* s = r->find("sdkConfiguration"); s != nullptr && !s->is_null()) {
    // The child path lets the decoding error name its place inside the whole answer.
    auto settings = SdkSettings::fromJson(*s, r->childPath("sdkConfiguration"));
    if (settings) {
      out.settings = std::move(*settings);
    } else {
      // Passed as a closure, so the message is put together only if the logger calls it.
      ln.error([&] { return std::string(kUnreadableSettingsLog) + settings.error().describe(); });
    }
  }
  return out;
}

// Here the settings are an ordinary required member, so unreadable ones fail the whole answer,
// unlike in APICommonResponse.
constexpr auto kStartResponseFields =
    json::fields(json::required("token", &StartResponse::token),
                 json::required("sessionId", &StartResponse::sessionId),
                 json::required("sdkConfiguration", &StartResponse::settings));

json::Json StartResponse::toJson() const { return kStartResponseFields.write(*this); }

json::Decoded<StartResponse> StartResponse::fromJson(const json::Json& v, const std::string& path) {
  return kStartResponseFields.read(v, path);
}

}  // namespace vernalo
