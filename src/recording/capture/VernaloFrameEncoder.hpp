#pragma once
// Turns a frame (or a wireframe background image) into a JPEG data URI, "data:image/jpeg;base64,"
// followed by the padded standard Base64 of the JPEG, and records the JPEG's size on the install's
// telemetry ("screen_recording_encode_bytes", {"codec": "jpeg"}).
//
// One encoder per processor, made by the install factory with the settings' quality; it never
// changes afterwards. The telemetry is the install's, held by reference: it outlives the encoder.
//
// Threads: any (the processors call it on their queue); no state of its own beyond the constant
// quality. JPEG encoding composes premultiplied pixels over black (it has no alpha).

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/graphics/ImageEncoding.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"

namespace vernalo {

class VernaloFrameEncoder {
 public:
  static constexpr std::string_view kDataUriPrefix = "data:image/jpeg;base64,";

  // `qualityPercent` as the settings give it (1…100; the JPEG encoder clamps anything else).
  VernaloFrameEncoder(int qualityPercent, VernaloScreenRecordingTelemetry& telemetry);

  int qualityPercent() const { return qualityPercent_; }

  // The frame as a JPEG data URI at `qualityPercent` (compression quality qualityPercent ÷ 100).
  // None when the JPEG cannot be made (unreadable pixels, an encoder failure): then nothing is
  // recorded on the telemetry, and the caller decides what a missing frame means.
  std::optional<std::string> encodeDataUri(platform::PixelView frame) const;

 private:
  int qualityPercent_;
  VernaloScreenRecordingTelemetry& telemetry_;
};

}  // namespace vernalo
