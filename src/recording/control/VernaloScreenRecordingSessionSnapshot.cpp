#include "recording/control/VernaloScreenRecordingSessionSnapshot.hpp"

namespace vernalo {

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

}  // namespace vernalo
