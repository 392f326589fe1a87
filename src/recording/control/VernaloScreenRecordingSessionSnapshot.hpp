#pragma once
// The privacy configuration a recording session captures with: eleven fields of the settings.
// Plain value, any thread.

#include <map>
#include <string>
#include <vector>

#include "recording/control/VernaloScreenRecordingSettings.hpp"

namespace vernalo {

struct VernaloScreenRecordingSessionSnapshot {
  VernaloScreenRecordingMode mode = VernaloScreenRecordingMode::screenshot;
  VernaloScreenRecordingTextPrivacy privacyText = VernaloScreenRecordingTextPrivacy::allow;
  VernaloScreenRecordingImagePrivacy privacyImages = VernaloScreenRecordingImagePrivacy::allow;
  VernaloScreenRecordingTouchPrivacy privacyTouch = VernaloScreenRecordingTouchPrivacy::show;
  std::vector<std::string> maskViewClasses;
  std::vector<std::string> unmaskViewClasses;
  std::vector<std::string> maskTags;
  std::vector<std::string> unmaskTags;
  std::vector<VernaloScreenRecordingPrivacyRule> rules;
  std::map<VernaloPIIRule, bool> piiRules;
  std::vector<std::string> piiCustomPatterns;

  // The eleven fields of `settings`, nothing else.
  static VernaloScreenRecordingSessionSnapshot of(const VernaloScreenRecordingSettings& settings);

  bool operator==(const VernaloScreenRecordingSessionSnapshot&) const = default;
};

}  // namespace vernalo
