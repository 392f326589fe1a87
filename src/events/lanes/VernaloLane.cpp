#include "events/lanes/VernaloLane.hpp"

#include "events/storage/LaneId.hpp"
#include "json/JsonCodec.hpp"
#include "platform/foundation/Base64.hpp"

namespace vernalo {

std::string VernaloLane::id() const { return laneIdFor(endpoint, appKey); }

json::Json VernaloLane::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["endpoint"] = endpoint;
  out["appKey"] = appKey;
  return out;
}

json::Decoded<VernaloLane> VernaloLane::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  VernaloLane lane;
  VERNALO_JSON_READ(lane.endpoint, reader->required<std::string>("endpoint"));
  VERNALO_JSON_READ(lane.appKey, reader->required<std::string>("appKey"));
  return lane;
}

json::Json VernaloLaneRecord::toJson() const {
  json::Json out = json::objectWithCapacity(5);
  out["lane"] = lane.toJson();
  if (token) out["token"] = *token;
  if (lastSessionId) out["lastSessionId"] = *lastSessionId;
  out["opened"] = opened;
  if (pinnedCertificate) out["pinnedCertificate"] = platform::Base64::encode(*pinnedCertificate);
  return out;
}

json::Decoded<VernaloLaneRecord> VernaloLaneRecord::fromJson(const json::Json& value,
                                                             const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  VernaloLaneRecord record;
  VERNALO_JSON_READ(record.lane, json::requiredMember<VernaloLane>(*reader, "lane"));
  VERNALO_JSON_READ(record.token, reader->optional<std::string>("token"));
  VERNALO_JSON_READ(record.lastSessionId, reader->optional<std::string>("lastSessionId"));
  VERNALO_JSON_READ(record.opened, reader->required<std::int64_t>("opened"));
  std::optional<std::string> pin;
  VERNALO_JSON_READ(pin, reader->optional<std::string>("pinnedCertificate"));
  if (pin) {
    auto der = platform::Base64::decodeToString(*pin);
    if (!der) {
      return std::unexpected(
          json::DecodeError{reader->childPath("pinnedCertificate"),
                            std::string("invalid Base64: ") + platform::describe(der.error())});
    }
    record.pinnedCertificate = std::move(*der);
  }
  return record;
}

}  // namespace vernalo
