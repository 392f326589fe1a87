#pragma once
// The privacy configuration a recording session captures with: eleven fields of the settings.
// Plain value, any thread.
//
// Its JSON form (kept with every stored record, so a later configuration can tell what the record
// was made under) is the eleven keys of the settings object that hold these fields, under the
// settings' own names and value forms: "mode", "privacyText", "privacyImages", "privacyTouch",
// "privacyMaskViewClasses", "privacyUnmaskViewClasses", "privacyMaskTags", "privacyUnmaskTags",
// "privacyRules", "piiRules", "piiCustomPatterns". Read strictly: every key must be present and
// read without a reject, else the whole value fails (a half-read value could look stricter than
// the record was made).

#include <map>
#include <string>
#include <vector>

#include "json/Json.hpp"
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

  // The eleven keys above, in that order.
  json::Json toJson() const;
  // Strict: a value that is no object, a missing key ("<path>.<key>: key missing") or a key the
  // settings reader rejects ("<path>: unreadable privacy fields") fails.
  static json::Decoded<VernaloScreenRecordingSessionSnapshot> fromJson(
      const json::Json& value, const std::string& path = "");

  bool operator==(const VernaloScreenRecordingSessionSnapshot&) const = default;
};

}  // namespace vernalo
