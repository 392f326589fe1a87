#pragma once
// The screen-recording part of the remote settings ("screenRecordingSettings" of the settings
// object, kept as received in SdkSettings::screenRecording).
//
// Decoding is lenient and never fails: a key absent or null keeps its default; a mistyped value,
// an enumeration text naming no case, an out-of-range age, a list element or map entry that cannot
// be read keeps (or drops) just that piece and adds one to `unrecognizedCount`, as does every key
// outside the 23 field names (compared exactly, case-sensitively). Encoding writes all 23 keys
// (never the count); decoding what was encoded gives an equal value with a count of 0. Plain
// values, any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/Json.hpp"
#include "recording/control/VernaloFrustration.hpp"
#include "recording/control/VernaloPIIRule.hpp"
#include "recording/control/VernaloScreenRecordingEnums.hpp"
#include "recording/control/VernaloScreenRecordingPrivacyRule.hpp"

namespace vernalo {

struct VernaloScreenRecordingSettings {
  bool enabled = true;
  VernaloScreenRecordingMode mode = VernaloScreenRecordingMode::screenshot;
  // Taken as sent (negative and zero included); the consumers clamp where they use them.
  std::int64_t throttleMs = 0;
  std::int64_t maxFrameLongEdgePx = 1280;
  std::int64_t imageQualityPercent = 30;
  VernaloScreenRecordingTextPrivacy privacyText = VernaloScreenRecordingTextPrivacy::allow;
  VernaloScreenRecordingImagePrivacy privacyImages = VernaloScreenRecordingImagePrivacy::allow;
  VernaloScreenRecordingTouchPrivacy privacyTouch = VernaloScreenRecordingTouchPrivacy::show;
  std::vector<std::string> privacyMaskViewClasses;
  std::vector<std::string> privacyUnmaskViewClasses;
  std::vector<std::string> privacyMaskTags;
  std::vector<std::string> privacyUnmaskTags;
  std::vector<VernaloScreenRecordingPrivacyRule> privacyRules;
  std::map<VernaloPIIRule, bool> piiRules = allPiiRulesOn();
  std::vector<std::string> piiCustomPatterns;
  bool frustrationEnabled = true;
  std::map<VernaloFrustrationKind, bool> frustrationKinds{{VernaloFrustrationKind::rageTap, true},
                                                          {VernaloFrustrationKind::deadTap, true}};
  std::int64_t frustrationRageTapCount = 3;
  std::int64_t frustrationRageRadiusDp = 44;
  std::int64_t frustrationRageWindowMs = 1000;
  std::int64_t frustrationDeadTapMs = 1500;
  bool wifiOnly = false;
  // 1 to 2147483647; anything else keeps 168.
  std::int64_t maxRecordAgeHours = 168;
  // Not a JSON key: rejects and unrecognised keys met while decoding.
  std::int64_t unrecognizedCount = 0;

  // The value of the table's defaults, count 0.
  static VernaloScreenRecordingSettings defaults() { return {}; }
  // Reads any JSON value; never fails. A value that is not an object gives the defaults with a
  // count of 1.
  static VernaloScreenRecordingSettings decode(const json::Json& value);
  // The settings of an answer's (or the stored) SdkSettings::screenRecording: none gives the
  // defaults.
  static VernaloScreenRecordingSettings decode(const std::optional<json::Json>& value);
  // One object with the 23 keys in table order.
  json::Json toJson() const;

  bool operator==(const VernaloScreenRecordingSettings&) const = default;

 private:
  static std::map<VernaloPIIRule, bool> allPiiRulesOn();
};

}  // namespace vernalo
