#pragma once
// The framework's own settings from the Info.plist of the bundle that holds its classes, and its
// resource bundle.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bundle.hpp"

namespace vernalo {

inline constexpr const char* kInfoPlistAccessKey = "Vernalo Platform Access Key";
inline constexpr const char* kInfoPlistApiBaseUrlKey = "Vernalo Platform API Base URL";

class BundleInfoReader {
 public:
  // The string under `key` (an empty string included). Nothing when the bundle has no Info.plist
  // ("Could not access Info.plist" logged at level 4 through `logger`) or the key is absent or not
  // a string ("Key '<key>' not found or not a string value" logged at level 4).
  static std::optional<std::string> getValue(std::string_view key);
};

class FrameworkBundle {
 public:
  // The first "Vernalo.bundle" found in: the main bundle's resource folder, the framework bundle's
  // resource folder, the main bundle's folder; else the framework bundle itself. Worked out once.
  static std::shared_ptr<platform::Bundle> bundle();
};

}  // namespace vernalo
