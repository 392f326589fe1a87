#pragma once
// Record envelopes: what the capture side hands to the recording install as one future record, and
// the stored record object that the record store writes from one (one JSON file per record).
//
// Plain values; copied, never shared. Events carry their data as JSON values, written by the
// checked JSON writer (json::encode), which refuses a non-finite number or invalid UTF-8 anywhere
// in a record, naming its key path.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/Json.hpp"

namespace vernalo {

// One rrweb-style event. Types: 2 full snapshot, 3 incremental, 4 meta, 5 custom.
struct VernaloScreenRecordingEvent {
  std::int64_t type = 0;
  json::Json data = json::Json::object();  // string-keyed: strings, integers, booleans, maps, lists
  std::int64_t timestamp = 0;              // ms since 1970

  bool operator==(const VernaloScreenRecordingEvent&) const = default;
};

// What produced an envelope: a screenshot or wireframe pass, touch and scroll events, or
// frustration events. Not written into the record.
enum class VernaloScreenRecordingEnvelopeKind { frame, touch, frustration };

// The recording session id the record store assigns to a record when it writes it.
struct VernaloScreenRecordingRecordStamp {
  std::string screenRecordingSessionId;

  bool operator==(const VernaloScreenRecordingRecordStamp&) const = default;
};

struct VernaloScreenRecordingEnvelope {
  std::string windowId;                             // the window's lower-case version-7 UUID
  std::vector<VernaloScreenRecordingEvent> events;  // in emission order
  VernaloScreenRecordingEnvelopeKind kind = VernaloScreenRecordingEnvelopeKind::frame;
  std::string mode;  // "screenshot" or "wireframe": the session's mode when built
  // When present, the record carries this session id instead of the stamp's (frustration).
  std::optional<std::string> screenRecordingSessionIdOverride;
  // The recording session the capture was taken for; the install compares it with the session in
  // force when the envelope arrives.
  std::optional<std::string> capturedForSessionId;

  // The stored record object:
  //   {"event": "$snapshot",
  //    "properties": {"$snapshot_source": "mobile", "$snapshot_data": [{"type", "data",
  //                   "timestamp"} per event], "$session_id": override or the stamp's id,
  //                   "$window_id", "mode", "$sr_schema_version": 1},
  //    "state": `state` unchanged, "sessionInherited": `sessionInherited`}
  // Readers must not depend on key order. Pure; any thread.
  json::Json recordJSON(const VernaloScreenRecordingRecordStamp& stamp, const json::Json& state,
                        bool sessionInherited) const;

  // The largest event time (not the last one); for an envelope without events the wall clock now
  // (ms since 1970). Any thread.
  std::int64_t captureTimestampMs() const;

  bool operator==(const VernaloScreenRecordingEnvelope&) const = default;
};

}  // namespace vernalo
