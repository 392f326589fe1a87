/*
 * Numbers the foreground periods and works out which session answer applies to a state id stamped
 * during one. open() starts a number, stamp() maps ids to it, and close() turns it into the last
 * outcome and releases the parked sends; membership() compares the map with the open number and
 * that outcome. lock_ guards this state and is released before callbacks run, so a callback may
 * call back into the window. Observers, the membership query and time-outs hold the window weakly
 * and do nothing, or answer None, once it is gone.
 */
#include "appstate/VernaloForegroundWindow.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "events/storage/StateMember.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

std::shared_ptr<VernaloForegroundWindow> VernaloForegroundWindow::create(
    Callbacks callbacks, platform::NotificationCenter& center) {
  std::shared_ptr<VernaloForegroundWindow> window(
      new VernaloForegroundWindow(std::move(callbacks)));
  // Cannot move into the constructor: weak_from_this() is empty until a shared_ptr owns the
  // object, and the observers would then never reach the window.
  window->observe(center);
  return window;
}

VernaloForegroundWindow::VernaloForegroundWindow(Callbacks callbacks)
    : callbacks_(std::move(callbacks)),
      deliveryQueue_(platform::DispatchQueue::create(kQueueLabel, platform::QueueKind::serial,
                                                     platform::Qos::utility)) {}

VernaloForegroundWindow::~VernaloForegroundWindow() {
  // Parked sends never resumed or kept are dropped with their callbacks; their time-outs go too.
  for (auto& send : parked_) {
    if (send.timeout) send.timeout->cancel();
  }
}

void VernaloForegroundWindow::observe(platform::NotificationCenter& center) {
  std::weak_ptr<VernaloForegroundWindow> weak = weak_from_this();
  // The observations hold the window weakly and stay registered: the last reference may be dropped
  // on any thread, when the centre may already be gone; a post after that does nothing.
  center.addObserver(kWillEnterForegroundNotification, [weak](const platform::Notification&) {
    if (auto self = weak.lock()) self->appWillEnterForeground();
  });
  center.addObserver(kDidEnterBackgroundNotification, [weak](const platform::Notification&) {
    if (auto self = weak.lock()) self->appDidEnterBackground();
  });
}

ForegroundWindowMembership::Query VernaloForegroundWindow::membershipQuery() {
  std::weak_ptr<VernaloForegroundWindow> weak = weak_from_this();
  return [weak](const std::string& stateId) -> Membership {
    auto self = weak.lock();
    if (!self) return ForegroundWindowMembership::None{};
    return self->membership(stateId);
  };
}

void VernaloForegroundWindow::bindRecordingHooks(Callbacks hooks) {
  std::lock_guard lock(hooksLock_);
  boundRecordingHooks_ = std::move(hooks);
}

// Returns a copy, so the hooks can be called without the lock even if they are rebound meanwhile.
// A bound set replaces the original as a whole: a hook left empty in it is not filled in from
// callbacks_.
VernaloForegroundWindow::Callbacks VernaloForegroundWindow::recordingHooks() const {
  std::lock_guard lock(hooksLock_);
  return boundRecordingHooks_ ? *boundRecordingHooks_ : callbacks_;
}

bool VernaloForegroundWindow::sdkIsStarted() const {
  return callbacks_.sdkIsStarted && callbacks_.sdkIsStarted();
}

void VernaloForegroundWindow::open() {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(lock_);
    // Cleared before the early return, so the background note goes even when a window is already
    // open.
    inBackground_ = false;
    if (openWindow_) return;
    // Incremented before use, so the first window is number 1. The local copy serves the log line
    // after the lock is released.
    number = ++windows_;
    openWindow_ = number;
  }
  ls.debug([&] {
    return "Foreground window " + std::to_string(number) +
           " opened: its records wait for the session request's answer";
  });
  if (auto hooks = recordingHooks(); hooks.onOpened) hooks.onOpened();
}

std::string VernaloForegroundWindow::stamp(const std::string& stateId) {
  std::lock_guard lock(lock_);
  // Stamping the same id again moves it to the window open now.
  if (openWindow_) members_[stateId] = *openWindow_;
  return Storage::sessionId().value_or(std::string());
}

VernaloForegroundWindow::Membership VernaloForegroundWindow::membership(
    const std::string& stateId) const {
  std::lock_guard lock(lock_);
  return membershipLocked(stateId);
}

// The caller must hold lock_. With window 3 open and window 2 closed last, an id stamped in 3
// gives Open, one from 2 gives Answered or Unanswered by its outcome, and one from 1 gives None.
VernaloForegroundWindow::Membership VernaloForegroundWindow::membershipLocked(
    const std::string& stateId) const {
  auto member = members_.find(stateId);
  if (member == members_.end()) return ForegroundWindowMembership::None{};
  // An empty optional equals no number, so this is false whenever no window is open.
  if (openWindow_ == member->second) return ForegroundWindowMembership::Open{member->second};
  if (!lastClosed_ || lastClosed_->number != member->second) {
    return ForegroundWindowMembership::None{};
  }
  if (lastClosed_->sessionId) {
    return ForegroundWindowMembership::Answered{*lastClosed_->sessionId, lastClosed_->lane};
  }
  return ForegroundWindowMembership::Unanswered{};
}

bool VernaloForegroundWindow::mayAnswerMembers() const {
  std::lock_guard lock(lock_);
  return lastClosed_ && lastClosed_->sessionId && !members_.empty();
}

bool VernaloForegroundWindow::park(const std::optional<std::string>& payload, ParkedCallback resume,
                                   ParkedCallback keep) {
  {
    // Only a state stamped into the open window is parked: with none open, the body is not read.
    std::lock_guard lock(lock_);
    if (!openWindow_) return false;
  }
  const auto id = stateId(payload);
  if (!id) return false;
  std::weak_ptr<VernaloForegroundWindow> weak = weak_from_this();
  std::uint64_t sendId = 0;
  std::shared_ptr<platform::DispatchWorkItem> timeout;
  {
    std::lock_guard lock(lock_);
    // Checked again because the body was read without the lock, and the window may have closed or
    // been replaced since the first check.
    if (!std::holds_alternative<ForegroundWindowMembership::Open>(membershipLocked(*id))) {
      return false;
    }
    sendId = ++parkedSends_;
    // Carries the send's number instead of a pointer or index, since parked_ moves its elements as
    // it grows and shrinks.
    timeout = platform::DispatchWorkItem::create([weak, sendId] {
      if (auto self = weak.lock()) self->keepIfStillParked(sendId);
    });
    parked_.push_back(ParkedSend{sendId, std::move(resume), std::move(keep), timeout});
  }
  // Scheduled after the lock is released. If a close slips in before this line, the send has
  // already left parked_, so a time-out that still fires finds nothing to do.
  deliveryQueue_->asyncAfter(kParkingBound, timeout);
  return true;
}

// Whoever removes a send from parked_ under the lock, this method or close(), owns its callbacks.
// That is what keeps `resume` and `keep` from both running.
void VernaloForegroundWindow::keepIfStillParked(std::uint64_t id) {
  ParkedCallback keep;
  {
    std::lock_guard lock(lock_);
    auto send = std::find_if(parked_.begin(), parked_.end(),
                             [id](const ParkedSend& s) { return s.id == id; });
    if (send == parked_.end()) return;  // a close resumed it
    // Moved out first, because erase destroys the element and `keep` has to run after the lock is
    // released.
    keep = std::move(send->keep);
    parked_.erase(send);
  }
  ls.info("A direct send waited " + std::to_string(kParkingBound.count()) +
          "s for the foreground's session; it waits in the event queue");
  if (keep) keep();  // already on the delivery queue
}

void VernaloForegroundWindow::close(const std::optional<std::string>& answer,
                                    const std::optional<std::string>& lane) {
  std::uint64_t number = 0;
  std::vector<ParkedSend> taken;
  {
    std::lock_guard lock(lock_);
    if (!openWindow_) return;
    number = *openWindow_;
    openWindow_.reset();
    lastClosed_ = Outcome{number, answer, lane};
    // Keeps the ids of the window just closed so membership() can still report its outcome, and
    // stops the map from growing without end: closing window 3 drops what is left of window 2.
    std::erase_if(members_, [number](const auto& member) { return member.second != number; });
    // Taken in the same lock hold that closes the window. A concurrent park() either got its send
    // in before this and is resumed below, or finds the window closed and returns false.
    taken = std::exchange(parked_, {});
  }
  for (auto& send : taken) send.timeout->cancel();

  // Settles the event queue before the parked sends are handed over at the end, so none of them is
  // resumed ahead of it.
  if (callbacks_.settleQueue) callbacks_.settleQueue(number, answer, lane);
  if (!answer) {
    ls.debug([&] {
      return "Foreground window " + std::to_string(number) +
             " closed with no answer: its records keep their stamped id";
    });
    if (auto hooks = recordingHooks(); hooks.onClosedUnanswered) hooks.onClosedUnanswered();
  } else {
    ls.debug([&] {
      return "Foreground window " + std::to_string(number) +
             " answered: its records take the answered id";
    });
    if (auto hooks = recordingHooks(); hooks.onAnswered) hooks.onAnswered(*answer);
  }
  if (taken.empty()) return;
  // Queued instead of called here, so the sends run off the closing thread and, on a serial queue,
  // one after another in parking order.
  deliveryQueue_->async([taken = std::move(taken)]() mutable {
    for (auto& send : taken) {
      if (send.resume) send.resume();
    }
  });
}

std::optional<std::string> VernaloForegroundWindow::stateId(
    const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  return stateIdOf(*body);
}

void VernaloForegroundWindow::appWillEnterForeground() {
  if (sdkIsStarted()) open();
}

void VernaloForegroundWindow::appDidEnterBackground() {
  {
    std::lock_guard lock(lock_);
    // Noted before the close, and even when no window is open, because reopenIfReturned() acts
    // only after a noted background.
    inBackground_ = true;
  }
  close(std::nullopt, std::nullopt);
}

void VernaloForegroundWindow::reopenIfReturned(bool appIsInBackground) {
  if (appIsInBackground) return;
  {
    std::lock_guard lock(lock_);
    if (!inBackground_ || openWindow_) return;
  }
  // The lock is released before the start callback is asked. Two threads may both get this far,
  // but open() tests again under the lock, so only one window results.
  if (sdkIsStarted()) open();
}

std::uint64_t VernaloForegroundWindow::windows() const {
  std::lock_guard lock(lock_);
  return windows_;
}

std::optional<std::uint64_t> VernaloForegroundWindow::openWindow() const {
  std::lock_guard lock(lock_);
  return openWindow_;
}

}  // namespace vernalo
