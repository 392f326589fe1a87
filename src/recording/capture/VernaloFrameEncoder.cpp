/*
 * Encodes first and records the size only on success, then builds the URI in a single string.
 */
#include "recording/capture/VernaloFrameEncoder.hpp"

#include "platform/foundation/Base64.hpp"

namespace vernalo {

VernaloFrameEncoder::VernaloFrameEncoder(int qualityPercent,
                                         VernaloScreenRecordingTelemetry& telemetry)
    : qualityPercent_(qualityPercent), telemetry_(telemetry) {}

std::optional<std::string> VernaloFrameEncoder::encodeDataUri(platform::PixelView frame) const {
  const auto jpeg = platform::encodeJpeg(frame, qualityPercent_);
  if (!jpeg) return std::nullopt;
  telemetry_.record(VernaloScreenRecordingTelemetry::Metric::encodeBytes,
                    static_cast<double>(jpeg->size()), {{"codec", "jpeg"}});
  std::string uri;
  // Base64 writes 4 characters for every 3 bytes begun: 10 bytes need 4 × 4 = 16, so appending
  // does not outgrow the buffer.
  uri.reserve(kDataUriPrefix.size() + 4 * ((jpeg->size() + 2) / 3));
  uri.append(kDataUriPrefix);
  platform::Base64::appendEncoded(*jpeg, uri);
  return uri;
}

}  // namespace vernalo
