/*
 * Maps the recording mode and the privacy levels to fixed texts and back. Each reverse lookup
 * passes its list of cases and the matching forward function to caseNamed, so a spelling is
 * written once and both directions agree. The returned pointers are string literals and stay valid
 * for the whole run.
 */
#include "recording/control/VernaloScreenRecordingEnums.hpp"

#include "recording/control/CaseLookup.hpp"

namespace vernalo {

// Everything but wireframe reads as Screenshot, here and in label(), so a further mode needs its
// own branch in both.
const char* rawValue(VernaloScreenRecordingMode mode) {
  return mode == VernaloScreenRecordingMode::wireframe ? "Wireframe" : "Screenshot";
}
std::optional<VernaloScreenRecordingMode> screenRecordingModeFromRaw(std::string_view raw) {
  // rawValue is overloaded for four enumerations, so its bare name cannot be deduced as an
  // argument; the lambda picks the overload by type. label has one form and can be passed
  // directly.
  return caseNamed(kAllScreenRecordingModes, raw, [](auto level) { return rawValue(level); });
}
const char* label(VernaloScreenRecordingMode mode) {
  return mode == VernaloScreenRecordingMode::wireframe ? "wireframe" : "screenshot";
}
std::optional<VernaloScreenRecordingMode> screenRecordingModeFromLabel(std::string_view text) {
  return caseNamed(kAllScreenRecordingModes, text, &label);
}

const char* rawValue(VernaloScreenRecordingTextPrivacy level) {
  switch (level) {
    case VernaloScreenRecordingTextPrivacy::maskAll:
      return "MaskAll";
    case VernaloScreenRecordingTextPrivacy::maskInputs:
      return "MaskInputs";
    case VernaloScreenRecordingTextPrivacy::allow:
      // Leaves the switch for the shared return below, which keeps a value on every path.
      break;
  }
  return "Allow";
}
std::optional<VernaloScreenRecordingTextPrivacy> textPrivacyFromRaw(std::string_view raw) {
  return caseNamed(kAllTextPrivacies, raw, [](auto level) { return rawValue(level); });
}

const char* rawValue(VernaloScreenRecordingImagePrivacy level) {
  switch (level) {
    case VernaloScreenRecordingImagePrivacy::maskAll:
      return "MaskAll";
    case VernaloScreenRecordingImagePrivacy::maskNonBundled:
      return "MaskNonBundled";
    case VernaloScreenRecordingImagePrivacy::allow:
      break;
  }
  return "Allow";
}
// MaskAll and Allow are also text privacy spellings, so the caller picks the axis by function
// name; the text alone does not tell.
std::optional<VernaloScreenRecordingImagePrivacy> imagePrivacyFromRaw(std::string_view raw) {
  return caseNamed(kAllImagePrivacies, raw, [](auto level) { return rawValue(level); });
}

const char* rawValue(VernaloScreenRecordingTouchPrivacy level) {
  return level == VernaloScreenRecordingTouchPrivacy::hide ? "Hide" : "Show";
}
std::optional<VernaloScreenRecordingTouchPrivacy> touchPrivacyFromRaw(std::string_view raw) {
  return caseNamed(kAllTouchPrivacies, raw, [](auto level) { return rawValue(level); });
}

}  // namespace vernalo
