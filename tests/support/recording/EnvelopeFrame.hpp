#pragma once
// The JPEG of a screenshot envelope, decoded as a person opening the recorded frame sees it. The
// suites that include this link libjpeg-turbo.

#include <optional>
#include <string>

#include "platform/foundation/Base64.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"
#include "support/recording/DecodedFrame.hpp"

namespace vernalo::testing {

// The JPEG of a screenshot envelope's data URI, decoded; none when it is not one.
inline std::optional<DecodedFrame> decodeEnvelopeFrame(const VernaloScreenRecordingEnvelope& e) {
  if (e.events.empty()) return std::nullopt;
  const auto& shot = e.events.back().data["wireframes"][0]["base64"];
  if (!shot.is_string()) return std::nullopt;
  const std::string uri = shot.get<std::string>();
  const std::string prefix(VernaloFrameEncoder::kDataUriPrefix);
  if (!uri.starts_with(prefix)) return std::nullopt;
  auto jpeg = platform::Base64::decodeToString(uri.substr(prefix.size()));
  if (!jpeg) return std::nullopt;
  return decodeJpeg(*jpeg);
}

}  // namespace vernalo::testing
