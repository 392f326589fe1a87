/*
 * Maps lanes and old-lane records to JSON and back, and derives a lane's id from its two strings.
 * Field tables drive both directions, so reading and writing share one list of keys; the pinned
 * certificate is handled outside the table because its raw bytes need Base64 to fit a JSON string.
 * A field that cannot be read fails the whole value, so callers get an error rather than a partial
 * record.
 */
#include "events/lanes/VernaloLane.hpp"

#include "events/storage/LaneId.hpp"
#include "platform/foundation/Base64.hpp"

namespace vernalo {

std::string VernaloLane::id() const { return laneIdFor(endpoint, appKey); }

constexpr auto kLaneFields = json::fields(json::required("endpoint", &VernaloLane::endpoint),
                                          json::required("appKey", &VernaloLane::appKey));

json::Json VernaloLane::toJson() const { return kLaneFields.write(*this); }

json::Decoded<VernaloLane> VernaloLane::fromJson(const json::Json& value, const std::string& path) {
  return kLaneFields.read(value, path);
}

// The pin is written last and by hand: Base64 of its DER bytes.
constexpr auto kLaneRecordFields =
    json::fields(json::required("lane", &VernaloLaneRecord::lane),
                 json::optional("token", &VernaloLaneRecord::token),
                 json::optional("lastSessionId", &VernaloLaneRecord::lastSessionId),
                 json::required("opened", &VernaloLaneRecord::opened));

json::Json VernaloLaneRecord::toJson() const {
  // The output holds the token in clear, so it belongs in the secure store and never in a log
  // line.
  json::Json out = kLaneRecordFields.write(*this, 1);
  // Tests presence, not length: a pin that is set but empty is still written.
  if (pinnedCertificate) out["pinnedCertificate"] = platform::Base64::encode(*pinnedCertificate);
  return out;
}

json::Decoded<VernaloLaneRecord> VernaloLaneRecord::fromJson(const json::Json& value,
                                                             const std::string& path) {
  auto read = kLaneRecordFields.read(value, path);
  if (!read) return read;
  VernaloLaneRecord record = std::move(*read);
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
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
