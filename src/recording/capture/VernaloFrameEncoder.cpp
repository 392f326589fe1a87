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
  const std::string base64 = platform::Base64::encode(*jpeg);
  std::string uri;
  uri.reserve(kDataUriPrefix.size() + base64.size());
  uri.append(kDataUriPrefix).append(base64);
  return uri;
}

}  // namespace vernalo
