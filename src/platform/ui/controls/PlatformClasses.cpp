/*
 * Supplies the class description that each control hands to its base view. controlClass() returns
 * the caller's class if there is one, and otherwise looks the name up in the shared registry,
 * which it fills with the control classes on first need.
 */
#include "platform/ui/controls/PlatformClasses.hpp"

#include <mutex>

namespace vernalo::platform {

namespace {

void registerControlClasses() {
  using N = ControlClassNames;
  auto& registry = ClassRegistry::shared();
  const ClassFacts platform{ClassRegistry::kPlatformBundle};
  // Superclasses before subclasses.
  const std::pair<const char*, const char*> table[] = {
      {N::kControl, ClassRegistry::kView},
      {N::kLabel, ClassRegistry::kView},
      {N::kTextField, N::kControl},
      {N::kScrollView, ClassRegistry::kView},
      {N::kTextView, N::kScrollView},
      {N::kButton, N::kControl},
      {N::kSwitch, N::kControl},
      {N::kSlider, N::kControl},
      {N::kProgressView, ClassRegistry::kView},
      {N::kSegmentedControl, N::kControl},
      {N::kPickerView, ClassRegistry::kView},
      {N::kDatePicker, N::kControl},
      {N::kImageView, ClassRegistry::kView},
      {N::kStackView, ClassRegistry::kView},
      {N::kNavigationBar, ClassRegistry::kView},
      {N::kTabBar, ClassRegistry::kView},
      {N::kToolbar, ClassRegistry::kView},
      {N::kActivityIndicatorView, ClassRegistry::kView},
      {N::kVisualEffectView, ClassRegistry::kView},
  };
  for (const auto& [name, superclass] : table) registry.define(name, superclass, platform);
  // The web view is defined apart from the table because its facts name a different bundle.
  registry.define(N::kWebView, ClassRegistry::kView, ClassFacts{N::kWebKitBundle});
}

}  // namespace

// A class given by the caller is returned unchanged, without touching the registry.
std::shared_ptr<const ClassInfo> controlClass(std::string_view name,
                                              std::shared_ptr<const ClassInfo> cls) {
  if (cls) return cls;
  static std::once_flag once;
  // Threads that arrive during the first registration wait for it to finish, so the lookup below
  // never sees a half-filled table.
  std::call_once(once, registerControlClasses);
  return ClassRegistry::shared().lookup(name);
}

}  // namespace vernalo::platform
