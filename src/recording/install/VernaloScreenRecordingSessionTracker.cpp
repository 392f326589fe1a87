/*
 * Decides which host session id is in force and whether it still counts as inherited. Host writes,
 * the foreground window and erasure change that state under stateLock_; callbacks run after its
 * release, so they can read the tracker. A first write outside a window, or the window's answer,
 * resolves the id, while a window closed unanswered releases the ids as they stand.
 */
#include "recording/install/VernaloScreenRecordingSessionTracker.hpp"

#include "core/log/SdkLogger.hpp"
#include "core/threading/Threading.hpp"
#include "platform/dispatch/MainLoop.hpp"

namespace vernalo {

using Tracker = VernaloScreenRecordingSessionTracker;

Tracker::VernaloScreenRecordingSessionTracker(std::optional<std::string> inheritedHostSessionId,
                                              Callbacks callbacks)
    : callbacks_(std::move(callbacks)),
      inheritedHostSessionId_(std::move(inheritedHostSessionId).value_or("")) {}

VernaloHostSessionStamp Tracker::hostSessionStamp() const {
  std::lock_guard guard(stateLock_);
  const std::string& id = resolved_ ? *resolved_ : inheritedHostSessionId_;
  bool inherited = false;
  // An open window marks even a resolved id as inherited, since the answer may replace it.
  // Otherwise only an unresolved id is inherited, until closeForegroundWindowUnanswered() releases
  // it.
  if (windowOpen_ || id.empty()) {
    inherited = true;
  } else if (!resolved_) {
    inherited = !inheritedReleased_;
  }
  return {id, inherited};
}

void Tracker::hostWroteSessionId(const std::optional<std::string>& id) {
  // A removed or empty id leaves the resolved one in force; only clearHostSession() drops it.
  if (!id || id->empty()) return;
  enum class Outcome { none, firstResolved, firstWhileWindowOpen, rotation };
  Outcome outcome = Outcome::none;
  std::string oldId;
  {
    std::lock_guard guard(stateLock_);
    if (!resolved_) {
      resolved_ = *id;
      outcome = windowOpen_ ? Outcome::firstWhileWindowOpen : Outcome::firstResolved;
    } else if (*resolved_ != *id) {
      oldId = *resolved_;
      resolved_ = *id;
      outcome = Outcome::rotation;
    }
  }
  switch (outcome) {
    case Outcome::none:
    case Outcome::firstWhileWindowOpen:
      // The window's answer resolves later.
      return;
    case Outcome::firstResolved:
      if (callbacks_.onFirstWrite) callbacks_.onFirstWrite();
      onMain([newId = *id](Tracker& tracker) {
        lr.info("Host session resolved");
        if (tracker.callbacks_.onResolve) tracker.callbacks_.onResolve(newId);
      });
      return;
    case Outcome::rotation:
      onMain([oldId = std::move(oldId), newId = *id](Tracker& tracker) {
        lr.info("Host session rotated; screen recording does no work on it");
        if (tracker.callbacks_.onHostRotation) tracker.callbacks_.onHostRotation(oldId, newId);
      });
      return;
  }
}

void Tracker::answerForegroundWindow(const std::string& id) {
  if (id.empty()) return;
  bool wasOpen = false;
  {
    std::lock_guard guard(stateLock_);
    wasOpen = windowOpen_;
    windowOpen_ = false;
    // Stored even when no window is open, but then without callbacks: answer B over A changes the
    // stamp, and a later write of B is no rotation.
    resolved_ = id;
  }
  if (!wasOpen) return;
  if (callbacks_.onFirstWrite) callbacks_.onFirstWrite();
  onMain([id](Tracker& tracker) {
    lr.info("Foreground window answered; its waiting records are released");
    if (tracker.callbacks_.onResolve) tracker.callbacks_.onResolve(id);
  });
}

void Tracker::closeForegroundWindowUnanswered() {
  bool release = false;
  std::string id;
  {
    std::lock_guard guard(stateLock_);
    const bool wasOpen = windowOpen_;
    windowOpen_ = false;
    if (resolved_) {
      id = *resolved_;
      release = wasOpen;
    } else {
      // With nothing resolved, the first call releases the inherited id even if no window was
      // open; a repeat without a new window does nothing.
      release = wasOpen || !inheritedReleased_;
      inheritedReleased_ = true;
      id = inheritedHostSessionId_;
    }
  }
  if (release && !id.empty() && callbacks_.onReleaseKeepingIds) callbacks_.onReleaseKeepingIds();
}

void Tracker::openForegroundWindow() {
  std::lock_guard guard(stateLock_);
  windowOpen_ = true;
}

// windowOpen_ is kept, so an answer arriving after the erasure still resolves the id and runs the
// callbacks.
void Tracker::clearHostSession() {
  std::lock_guard guard(stateLock_);
  resolved_.reset();
  inheritedHostSessionId_.clear();
  inheritedReleased_ = false;
}

bool Tracker::windowOpen() const {
  std::lock_guard guard(stateLock_);
  return windowOpen_;
}

std::optional<std::string> Tracker::resolved() const {
  std::lock_guard guard(stateLock_);
  return resolved_;
}

void Tracker::onMain(std::function<void(Tracker&)> deliver) {
  if (platform::MainLoop::isMainThread()) {
    deliver(*this);
    return;
  }
  // The weak pointer lets a queued delivery lapse once the tracker is gone.
  Threading::queueInMainQueue([weak = weak_from_this(), deliver = std::move(deliver)] {
    if (auto tracker = weak.lock()) deliver(*tracker);
  });
}

}  // namespace vernalo
