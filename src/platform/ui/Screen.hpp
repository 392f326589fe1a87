#pragma once
// The main screen: its bounds in points, its scale (pixels per point) and the user-interface idiom
// of its trait collection (a car display reports the car idiom).
//
// Host-fed: the host (or a test) reports its display. Defaults for a Linux desktop host: 1920 ×
// 1080 points at scale 1, the unspecified idiom. Every member may be called from any thread.

#include <atomic>
#include <mutex>

#include "platform/ui/Device.hpp"
#include "platform/ui/Geometry.hpp"

namespace vernalo::platform {

class Screen {
 public:
  // The process-wide main screen; never destroyed.
  static Screen& main();

  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  Rect bounds() const;
  double scale() const;
  UserInterfaceIdiom traitUserInterfaceIdiom() const;

  // ---- host-fed ----
  void setBounds(Rect bounds);
  // A scale that is not a finite number above 0 is refused (the scale in force stays).
  void setScale(double scale);
  void setTraitUserInterfaceIdiom(UserInterfaceIdiom idiom);

  // Tests: back to the defaults above.
  void reset();

 private:
  static constexpr Rect kDefaultBounds{{0, 0}, {1920, 1080}};

  mutable std::mutex mutex_;
  Rect bounds_ = kDefaultBounds;
  double scale_ = 1.0;
  std::atomic<UserInterfaceIdiom> idiom_{UserInterfaceIdiom::unspecified};
};

}  // namespace vernalo::platform
