/*
 * Builds the stored JSON object of one envelope from the inside out: events, then properties, then
 * the record. Each finished part is moved into the next, while event data is copied so that the
 * envelope stays unchanged.
 */
#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"

#include <algorithm>

#include "recording/capture/VernaloEpochMillis.hpp"

namespace vernalo {

json::Json VernaloScreenRecordingEnvelope::recordJSON(
    const VernaloScreenRecordingRecordStamp& stamp, const json::Json& state,
    bool sessionInherited) const {
  json::Json snapshotData = json::Json::array();
  // The reference to the underlying array is taken only to reserve room for the events before they
  // are added.
  snapshotData.get_ref<json::Json::array_t&>().reserve(events.size());
  for (const auto& event : events) {
    json::Json object = json::objectWithCapacity(3);
    object["type"] = event.type;
    object["data"] = event.data;
    object["timestamp"] = event.timestamp;
    snapshotData.push_back(std::move(object));
  }

  json::Json properties = json::objectWithCapacity(6);
  properties["$snapshot_source"] = "mobile";
  properties["$snapshot_data"] = std::move(snapshotData);
  properties["$session_id"] =
      screenRecordingSessionIdOverride.value_or(stamp.screenRecordingSessionId);
  properties["$window_id"] = windowId;
  properties["mode"] = mode;
  properties["$sr_schema_version"] = 1;

  json::Json record = json::objectWithCapacity(4);
  record["event"] = "$snapshot";
  record["properties"] = std::move(properties);
  record["state"] = state;
  record["sessionInherited"] = sessionInherited;
  return record;
}

std::int64_t VernaloScreenRecordingEnvelope::captureTimestampMs() const {
  if (events.empty()) return epochMillisNow();
  // Times of 100, 300 and 200 give 300. The check for no events must come first, as
  // std::ranges::max needs a non-empty range.
  return std::ranges::max(events, {}, &VernaloScreenRecordingEvent::timestamp).timestamp;
}

}  // namespace vernalo
