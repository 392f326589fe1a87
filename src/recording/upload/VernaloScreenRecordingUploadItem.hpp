#pragma once
// One element of a shots body's "screenRecordings" array: the recording, window, mode, schema
// version, snapshot data (stored JSON bytes, written into the body verbatim) and the times of the
// record's first and last snapshot. A plain value; any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace vernalo {

struct VernaloScreenRecordingUploadItem {
  std::string id;                   // "id": the recording session the record belongs to
  std::string windowId;             // "windowId"
  std::optional<std::string> mode;  // "mode": "wireframe" or "screenshot"; no key when absent
  std::int64_t version = 0;         // "version": the record's schema version
  std::string data;                 // "data": exactly one JSON value, copied byte for byte
  std::string startDate;            // "startDate": earliest snapshot, ISO-8601 with offset
  std::string endDate;              // "endDate": latest snapshot, ISO-8601 with offset

  bool operator==(const VernaloScreenRecordingUploadItem&) const = default;

  // "VernaloScreenRecordingUploadItem(id: …, windowId: …, mode: … or omitted, version: …,
  // dataBytes: <byte count of data>, startDate: …, endDate: …)": the form log lines use; never the
  // data itself.
  std::string description() const;
};

}  // namespace vernalo
