/*
 * Filters the platform's activation notifications through one flag, so that the two callbacks
 * strictly alternate, starting with a background. The handlers registered by install() only
 * forward to becameActive() and enteredBackground(), which read and flip that flag.
 */
#include "recording/control/VernaloScreenRecordingLifecycleObserver.hpp"

#include <utility>

#include "platform/ui/Application.hpp"

namespace vernalo {

VernaloScreenRecordingLifecycleObserver::VernaloScreenRecordingLifecycleObserver(
    platform::NotificationCenter& center, std::function<void()> onForeground,
    std::function<void()> onBackground)
    : observations_(center),
      onForeground_(std::move(onForeground)),
      onBackground_(std::move(onBackground)) {}

void VernaloScreenRecordingLifecycleObserver::install() {
  if (!observations_.empty()) return;
  // Lockable only when a shared_ptr already owns this object, so install() cannot do its work from
  // a constructor.
  std::weak_ptr<VernaloScreenRecordingLifecycleObserver> weak = weak_from_this();
  observations_.add(platform::Application::kDidBecomeActiveNotification, [weak] {
    if (auto self = weak.lock()) self->becameActive();
  });
  observations_.add(platform::Application::kDidEnterBackgroundNotification, [weak] {
    if (auto self = weak.lock()) self->enteredBackground();
  });
}

void VernaloScreenRecordingLifecycleObserver::becameActive() {
  if (!didBackground_) return;
  // The flag changes before the callback runs, so a repeated notification raised from inside the
  // callback already sees the new state. It also changes when no callback is set.
  didBackground_ = false;
  if (onForeground_) onForeground_();
}

void VernaloScreenRecordingLifecycleObserver::enteredBackground() {
  if (didBackground_) return;
  didBackground_ = true;
  if (onBackground_) onBackground_();
}

}  // namespace vernalo
