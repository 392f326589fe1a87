#pragma once
// The byte layout of a shots body and of the ingest-bundle wrapper around it. A body is assembled
// from fixed pieces; the stored JSON of the records ("data") and of the host state ("state") is
// copied in byte for byte, never parsed or written again, so a body of many megabytes costs one
// buffer and one copy of each piece.
//
// Pure functions; any thread; nothing fails.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "recording/upload/VernaloScreenRecordingUploadItem.hpp"

namespace vernalo {

struct VernaloShotsRequestBody {
  // The text as one JSON string value, quotation marks included: quotation mark, reverse solidus
  // and control characters escaped, the solidus written "\/", all else as its UTF-8 bytes. Text
  // that is not valid UTF-8 is escaped by hand instead (the solidus then stays as it is), each
  // malformed sequence written as U+FFFD, so the body always stays valid JSON.
  static std::string jsonString(std::string_view text);

  // An estimate of the direct body's size, used only to reserve the buffer: the state's bytes,
  // plus 32, plus per item 128 and the byte counts of its data and text fields (escapes and the
  // digits of the version are not counted).
  static std::size_t byteCount(std::span<const VernaloScreenRecordingUploadItem> items,
                               std::string_view state);

  // Appends {"screenRecordings":[item,…],"state":<state>} with no white space; `state` and each
  // item's data verbatim. An item's keys come in the order id, windowId, mode (only when present),
  // version, data, startDate, endDate.
  static void write(std::span<const VernaloScreenRecordingUploadItem> items, std::string_view state,
                    std::string& into);

 private:
  static void append(const VernaloScreenRecordingUploadItem& item, std::string& into);
};

struct VernaloBundleRequestBody {
  // The message type of the shots endpoint, "screen-recording". Made once on first use.
  static const std::string& messageType();
  // What follows the payload: "}]}".
  static constexpr std::string_view suffix = "}]}";

  // Everything of a one-message bundle body before its payload:
  // {"messages":[{"type":"screen-recording","requestId":<id>,"timestamp":<time>,"payload":
  // with the time formatted as ISO-8601 with milliseconds and a numeric offset in the device's time
  // zone. The bundle body is the prefix, the direct body unchanged, then `suffix`.
  static std::string prefix(std::string_view requestId, std::int64_t timestampMs);
};

}  // namespace vernalo
