/*
 * Formats an upload item as one line of text for logs, giving the stored data only as a byte
 * count, never its content.
 */
#include "recording/upload/VernaloScreenRecordingUploadItem.hpp"

namespace vernalo {

std::string VernaloScreenRecordingUploadItem::description() const {
  return "VernaloScreenRecordingUploadItem(id: " + id + ", windowId: " + windowId +
         ", mode: " + mode.value_or("omitted") + ", version: " + std::to_string(version) +
         ", dataBytes: " + std::to_string(data.size()) + ", startDate: " + startDate +
         ", endDate: " + endDate + ")";
}

}  // namespace vernalo
