#pragma once
// The frustration signals as the settings switch them, and the settings the touch side reads for
// them (the detection itself is the touch side's). Plain values, any thread.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "recording/control/VernaloScreenRecordingEnums.hpp"

namespace vernalo {

enum class VernaloFrustrationKind { rageTap, deadTap, errorTap };
inline constexpr std::array kAllFrustrationKinds{VernaloFrustrationKind::rageTap,
                                                 VernaloFrustrationKind::deadTap,
                                                 VernaloFrustrationKind::errorTap};

// "rage_tap", "dead_tap", "error_tap": the wire name.
const char* rawValue(VernaloFrustrationKind kind);
std::optional<VernaloFrustrationKind> frustrationKindFromRaw(std::string_view raw);
// "rageTap", "deadTap", "errorTap": the settings key.
const char* configKey(VernaloFrustrationKind kind);
// The kind whose settings key equals `key` exactly, else none.
std::optional<VernaloFrustrationKind> frustrationKindFromConfigKey(std::string_view key);

struct VernaloFrustrationConfig {
  bool enabled = true;
  // A kind missing from the map counts as on.
  std::map<VernaloFrustrationKind, bool> kinds{{VernaloFrustrationKind::rageTap, true},
                                               {VernaloFrustrationKind::deadTap, true}};
  std::int64_t rageTapCount = 3;
  std::int64_t rageRadiusDp = 44;
  std::int64_t rageWindowMs = 1000;
  std::int64_t deadTapMs = 1500;

  // `enabled` and not switched off for `kind`.
  bool isOn(VernaloFrustrationKind kind) const;
  bool operator==(const VernaloFrustrationConfig&) const = default;
};

struct VernaloFrustrationSettings {
  VernaloFrustrationConfig frustration;
  VernaloScreenRecordingTouchPrivacy privacyTouch = VernaloScreenRecordingTouchPrivacy::show;
  bool operator==(const VernaloFrustrationSettings&) const = default;
};

}  // namespace vernalo
