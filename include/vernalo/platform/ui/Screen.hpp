#pragma once
// The main screen: its bounds in points, its scale (pixels per point), the user-interface idiom
// of its trait collection (a car display reports the car idiom), the system's light or dark style
// and the device's orientation.
//
// Host-fed: the host (or a test) reports its display. Defaults for a Linux desktop host: 1920 ×
// 1080 points at scale 1, the unspecified idiom. Every member may be called from any thread.

#include <atomic>
#include <mutex>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/Device.hpp"
#include "vernalo/platform/ui/Geometry.hpp"

namespace vernalo::platform {

enum class UserInterfaceStyle { unspecified, light, dark };

enum class InterfaceOrientation { portrait, portraitUpsideDown, landscapeLeft, landscapeRight };

class VERNALO_EXPORT Screen {
 public:
  // The process-wide main screen; never destroyed.
  static Screen& main();

  static constexpr const char* kOrientationDidChangeNotification =
      "UIDeviceOrientationDidChangeNotification";

  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  Rect bounds() const;
  double scale() const;
  UserInterfaceIdiom traitUserInterfaceIdiom() const;
  // The system's style (light by default); views without an override of their own show it.
  UserInterfaceStyle userInterfaceStyle() const;
  InterfaceOrientation orientation() const;

  // ---- host-fed ----
  void setBounds(Rect bounds);
  // A scale that is not a finite number above 0 is refused (the scale in force stays).
  void setScale(double scale);
  void setTraitUserInterfaceIdiom(UserInterfaceIdiom idiom);
  // An unspecified style is refused.
  void setUserInterfaceStyle(UserInterfaceStyle style);
  // The device turned: between portrait and landscape the bounds' width and height swap. Posts
  // "UIDeviceOrientationDidChangeNotification" through the default centre on the calling thread
  // once the new orientation is in force. The same orientation again posts nothing.
  void setOrientation(InterfaceOrientation orientation);

  // Tests: back to the defaults above.
  void reset();

 private:
  static constexpr Rect kDefaultBounds{{0, 0}, {1920, 1080}};

  mutable std::mutex mutex_;
  Rect bounds_ = kDefaultBounds;
  double scale_ = 1.0;
  std::atomic<UserInterfaceIdiom> idiom_{UserInterfaceIdiom::unspecified};
  std::atomic<UserInterfaceStyle> style_{UserInterfaceStyle::light};
  InterfaceOrientation orientation_ = InterfaceOrientation::portrait;
};

}  // namespace vernalo::platform
