#pragma once
// The platform's control classes as data (see platform/runtime/ClassInfo.hpp): each control
// class of this folder is registered under the platform's name, with its platform superclass, the
// first time any of them is asked for. Any thread.

#include <memory>
#include <string_view>

#include "vernalo/Export.hpp"
#include "vernalo/platform/runtime/ClassInfo.hpp"

namespace vernalo::platform {

struct VERNALO_EXPORT ControlClassNames {
  static constexpr const char* kControl = "UIControl";
  static constexpr const char* kLabel = "UILabel";
  static constexpr const char* kTextField = "UITextField";
  static constexpr const char* kScrollView = "UIScrollView";
  static constexpr const char* kTextView = "UITextView";
  static constexpr const char* kButton = "UIButton";
  static constexpr const char* kSwitch = "UISwitch";
  static constexpr const char* kSlider = "UISlider";
  static constexpr const char* kProgressView = "UIProgressView";
  static constexpr const char* kSegmentedControl = "UISegmentedControl";
  static constexpr const char* kPickerView = "UIPickerView";
  static constexpr const char* kDatePicker = "UIDatePicker";
  static constexpr const char* kImageView = "UIImageView";
  static constexpr const char* kStackView = "UIStackView";
  static constexpr const char* kNavigationBar = "UINavigationBar";
  static constexpr const char* kTabBar = "UITabBar";
  static constexpr const char* kToolbar = "UIToolbar";
  static constexpr const char* kActivityIndicatorView = "UIActivityIndicatorView";
  static constexpr const char* kVisualEffectView = "UIVisualEffectView";
  static constexpr const char* kWebView = "WKWebView";
  static constexpr const char* kWebKitBundle = "com.apple.WebKit";
};

// The registered class named `name` (one of ControlClassNames); `cls` itself when not null, so a
// constructor can write `controlClass(kLabel, cls)` for "the host's subclass, else the platform's".
VERNALO_EXPORT std::shared_ptr<const ClassInfo> controlClass(
    std::string_view name, std::shared_ptr<const ClassInfo> cls = nullptr);

}  // namespace vernalo::platform
