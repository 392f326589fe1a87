/*
 * Forwards two platform notifications to the callbacks given at construction, the window one at
 * once and the orientation one through a delayed work item on the main queue. Construction
 * observes nothing; install() does, and it needs the object to be owned by a shared_ptr already,
 * since its handlers reach the object through weak_from_this().
 */
#include "recording/control/VernaloScreenRecordingWindowObserver.hpp"

#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo {

VernaloScreenRecordingWindowObserver::VernaloScreenRecordingWindowObserver(
    platform::NotificationCenter& center, std::function<void()> onNewWindow,
    std::function<void()> onOrientationSettled)
    : observations_(center),
      onNewWindow_(std::move(onNewWindow)),
      onOrientationSettled_(std::move(onOrientationSettled)) {}

void VernaloScreenRecordingWindowObserver::install() {
  // A second round of observers would report each key window twice.
  if (!observations_.empty()) return;
  std::weak_ptr<VernaloScreenRecordingWindowObserver> weak = weak_from_this();
  observations_.add(platform::Window::kDidBecomeKeyNotification, [weak] {
    auto self = weak.lock();
    if (self && self->onNewWindow_) self->onNewWindow_();
  });
  observations_.add(platform::Screen::kOrientationDidChangeNotification, [weak] {
    if (auto self = weak.lock()) self->orientationChanged();
  });
}

void VernaloScreenRecordingWindowObserver::uninstall() {
  if (auto pending = std::exchange(pendingOrientationWork_, nullptr)) pending->cancel();
  observations_.removeAll();
}

void VernaloScreenRecordingWindowObserver::orientationChanged() {
  // Restarts the delay: changes at 0, 100 and 300 ms give one report at 700 ms. The pointer is not
  // cleared after the item runs, so a non-null value does not mean that a report is still due.
  if (pendingOrientationWork_) pendingOrientationWork_->cancel();
  std::weak_ptr<VernaloScreenRecordingWindowObserver> weak = weak_from_this();
  pendingOrientationWork_ =
      platform::DispatchQueue::main().asyncAfter(kOrientationSettleDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->onOrientationSettled_) self->onOrientationSettled_();
      });
}

}  // namespace vernalo
