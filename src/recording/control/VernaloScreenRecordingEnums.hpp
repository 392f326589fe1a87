#pragma once
// The enumerations every part of screen recording shares: the recording mode and the three privacy
// levels, with their wire texts and their order by strictness (a greater strictness masks more).
// Plain values, usable from any thread.

#include <array>
#include <concepts>
#include <optional>
#include <string_view>

namespace vernalo {

enum class VernaloScreenRecordingMode { screenshot, wireframe };
inline constexpr std::array kAllScreenRecordingModes{VernaloScreenRecordingMode::screenshot,
                                                     VernaloScreenRecordingMode::wireframe};
// "Screenshot", "Wireframe": the wire form of the settings.
const char* rawValue(VernaloScreenRecordingMode mode);
std::optional<VernaloScreenRecordingMode> screenRecordingModeFromRaw(std::string_view raw);
// "screenshot", "wireframe": the form stored with a record and used as a telemetry dimension.
const char* label(VernaloScreenRecordingMode mode);
// Exact match of the lower-case label; any other spelling gives none.
std::optional<VernaloScreenRecordingMode> screenRecordingModeFromLabel(std::string_view label);

enum class VernaloScreenRecordingTextPrivacy { maskAll, maskInputs, allow };
inline constexpr std::array kAllTextPrivacies{VernaloScreenRecordingTextPrivacy::maskAll,
                                              VernaloScreenRecordingTextPrivacy::maskInputs,
                                              VernaloScreenRecordingTextPrivacy::allow};
const char* rawValue(VernaloScreenRecordingTextPrivacy level);
std::optional<VernaloScreenRecordingTextPrivacy> textPrivacyFromRaw(std::string_view raw);

enum class VernaloScreenRecordingImagePrivacy { maskAll, maskNonBundled, allow };
inline constexpr std::array kAllImagePrivacies{VernaloScreenRecordingImagePrivacy::maskAll,
                                               VernaloScreenRecordingImagePrivacy::maskNonBundled,
                                               VernaloScreenRecordingImagePrivacy::allow};
const char* rawValue(VernaloScreenRecordingImagePrivacy level);
std::optional<VernaloScreenRecordingImagePrivacy> imagePrivacyFromRaw(std::string_view raw);

enum class VernaloScreenRecordingTouchPrivacy { show, hide };
inline constexpr std::array kAllTouchPrivacies{VernaloScreenRecordingTouchPrivacy::show,
                                               VernaloScreenRecordingTouchPrivacy::hide};
const char* rawValue(VernaloScreenRecordingTouchPrivacy level);
std::optional<VernaloScreenRecordingTouchPrivacy> touchPrivacyFromRaw(std::string_view raw);

// Strictness of a privacy level: text and images 2 for maskAll down to 0 for allow; touch 0 for
// show, 1 for hide.
constexpr int screenRecordingStrictness(VernaloScreenRecordingTextPrivacy level) {
  return 2 - static_cast<int>(level);
}
constexpr int screenRecordingStrictness(VernaloScreenRecordingImagePrivacy level) {
  return 2 - static_cast<int>(level);
}
constexpr int screenRecordingStrictness(VernaloScreenRecordingTouchPrivacy level) {
  return static_cast<int>(level);
}

// A privacy level ordered by strictness.
template <class T>
concept VernaloPrivacyAxis = requires(T level) {
  { screenRecordingStrictness(level) } -> std::same_as<int>;
};

// The stricter of two levels; at equal strictness `current` stays.
template <VernaloPrivacyAxis T>
constexpr T stricterOf(T current, T candidate) {
  return screenRecordingStrictness(candidate) > screenRecordingStrictness(current) ? candidate
                                                                                   : current;
}

}  // namespace vernalo
