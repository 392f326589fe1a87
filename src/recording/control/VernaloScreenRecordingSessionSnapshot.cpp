/*
 * Copies the privacy fields out of the full settings and converts them to and from JSON by way of
 * a temporary settings object, so that field names and value forms are defined in one place. of()
 * narrows settings to a snapshot, toJson() fills default settings and picks keys from their
 * output, and fromJson() checks the keys, lets the lenient settings decoder read them and fails if
 * it counted anything. A new field has to be added to the key list, to of() and to toJson()
 * together.
 */
#include "recording/control/VernaloScreenRecordingSessionSnapshot.hpp"

#include <array>

namespace vernalo {

namespace {

// Drives both directions: the keys toJson() copies and the keys fromJson() demands. Each must be a
// key that the settings writer produces.
constexpr std::array kSnapshotKeys{"mode",
                                   "privacyText",
                                   "privacyImages",
                                   "privacyTouch",
                                   "privacyMaskViewClasses",
                                   "privacyUnmaskViewClasses",
                                   "privacyMaskTags",
                                   "privacyUnmaskTags",
                                   "privacyRules",
                                   "piiRules",
                                   "piiCustomPatterns"};

std::string keyPath(const std::string& path, const char* key) {
  // With path "record" and key "mode" this gives "record.mode"; with an empty path just "mode",
  // without a leading dot.
  return path.empty() ? std::string(key) : path + "." + key;
}

}  // namespace

VernaloScreenRecordingSessionSnapshot VernaloScreenRecordingSessionSnapshot::of(
    const VernaloScreenRecordingSettings& settings) {
  VernaloScreenRecordingSessionSnapshot out;
  out.mode = settings.mode;
  out.privacyText = settings.privacyText;
  out.privacyImages = settings.privacyImages;
  out.privacyTouch = settings.privacyTouch;
  out.maskViewClasses = settings.privacyMaskViewClasses;
  out.unmaskViewClasses = settings.privacyUnmaskViewClasses;
  out.maskTags = settings.privacyMaskTags;
  out.unmaskTags = settings.privacyUnmaskTags;
  out.rules = settings.privacyRules;
  out.piiRules = settings.piiRules;
  out.piiCustomPatterns = settings.piiCustomPatterns;
  return out;
}

json::Json VernaloScreenRecordingSessionSnapshot::toJson() const {
  // The settings' own writer gives each field its wire form; only the eleven keys are kept.
  VernaloScreenRecordingSettings settings;
  // Settings fields not assigned here keep their defaults, which does no harm because their keys
  // are not copied below.
  settings.mode = mode;
  settings.privacyText = privacyText;
  settings.privacyImages = privacyImages;
  settings.privacyTouch = privacyTouch;
  settings.privacyMaskViewClasses = maskViewClasses;
  settings.privacyUnmaskViewClasses = unmaskViewClasses;
  settings.privacyMaskTags = maskTags;
  settings.privacyUnmaskTags = unmaskTags;
  settings.privacyRules = rules;
  settings.piiRules = piiRules;
  settings.piiCustomPatterns = piiCustomPatterns;
  const json::Json whole = settings.toJson();
  json::Json out = json::objectWithCapacity(kSnapshotKeys.size());
  for (const char* key : kSnapshotKeys) out[key] = whole.at(key);
  return out;
}

json::Decoded<VernaloScreenRecordingSessionSnapshot>
VernaloScreenRecordingSessionSnapshot::fromJson(const json::Json& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(json::DecodeError{path, "expected object"});
  // Only the listed keys are handed to the decoder, so other keys in the value are ignored and do
  // not count as unknown.
  json::Json fields = json::objectWithCapacity(kSnapshotKeys.size());
  for (const char* key : kSnapshotKeys) {
    const auto found = value.find(key);
    // Null has to be refused here: the settings decoder would quietly keep the default for it and
    // count nothing.
    if (found == value.end() || found->is_null()) {
      return std::unexpected(json::DecodeError{keyPath(path, key), "key missing"});
    }
    fields[key] = *found;
  }
  const auto settings = VernaloScreenRecordingSettings::decode(fields);
  // The count covers nested rejects too, so one list element that is not a string, or one extra
  // key inside a privacy rule, fails the whole snapshot.
  if (settings.unrecognizedCount > 0) {
    return std::unexpected(json::DecodeError{path, "unreadable privacy fields"});
  }
  return of(settings);
}

}  // namespace vernalo
