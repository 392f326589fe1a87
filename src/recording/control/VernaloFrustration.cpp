/*
 * Maps each frustration kind to two separate spellings, the wire name and the settings key, and
 * back again. The reverse lookups hand the forward function to caseNamed together with
 * kAllFrustrationKinds, so a kind left out of that array could not be found by name. isOn combines
 * the overall switch with the per-kind map.
 */
#include "recording/control/VernaloFrustration.hpp"

#include "recording/control/CaseLookup.hpp"

namespace vernalo {

const char* rawValue(VernaloFrustrationKind kind) {
  switch (kind) {
    case VernaloFrustrationKind::rageTap:
      return "rage_tap";
    case VernaloFrustrationKind::deadTap:
      return "dead_tap";
    case VernaloFrustrationKind::errorTap:
      break;
  }
  return "error_tap";
}

std::optional<VernaloFrustrationKind> frustrationKindFromRaw(std::string_view raw) {
  return caseNamed(kAllFrustrationKinds, raw, [](auto kind) { return rawValue(kind); });
}

const char* configKey(VernaloFrustrationKind kind) {
  switch (kind) {
    case VernaloFrustrationKind::rageTap:
      return "rageTap";
    case VernaloFrustrationKind::deadTap:
      return "deadTap";
    case VernaloFrustrationKind::errorTap:
      break;
  }
  return "errorTap";
}

std::optional<VernaloFrustrationKind> frustrationKindFromConfigKey(std::string_view key) {
  return caseNamed(kAllFrustrationKinds, key, [](auto kind) { return configKey(kind); });
}

bool VernaloFrustrationConfig::isOn(VernaloFrustrationKind kind) const {
  // The overall switch wins: a kind mapped to true is still off when enabled is false.
  if (!enabled) return false;
  auto it = kinds.find(kind);
  // The default map has no errorTap entry, so errorTap is on there through the first half of this
  // test.
  return it == kinds.end() || it->second;
}

}  // namespace vernalo
