/*
 * Turns two platform keyboard notifications into one callback: the same handler serves did-show
 * and did-hide, so the owner learns that the keyboard settled but not in which state.
 */
#include "recording/control/VernaloScreenRecordingKeyboardObserver.hpp"

#include <utility>

#include "platform/ui/Window.hpp"

namespace vernalo {

VernaloScreenRecordingKeyboardObserver::VernaloScreenRecordingKeyboardObserver(
    platform::NotificationCenter& center, std::function<void()> onKeyboardSettled)
    : observations_(center), onKeyboardSettled_(std::move(onKeyboardSettled)) {}

void VernaloScreenRecordingKeyboardObserver::install() {
  // The guard keeps a second call from doubling every callback. The object must already be owned
  // by a shared_ptr here, because otherwise the weak pointer below never locks and the callback
  // never runs.
  if (!observations_.empty()) return;
  std::weak_ptr<VernaloScreenRecordingKeyboardObserver> weak = weak_from_this();
  auto settled = [weak] {
    auto self = weak.lock();
    if (self && self->onKeyboardSettled_) self->onKeyboardSettled_();
  };
  observations_.add(platform::KeyboardWindow::kDidShowNotification, settled);
  observations_.add(platform::KeyboardWindow::kDidHideNotification, settled);
}

}  // namespace vernalo
