/*
 * Keeps the notification permission in a shared atomic and delivers answers about it on a queue of
 * its own.
 */
#include "platform/ui/UserNotificationCenter.hpp"

#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {

UserNotificationCenter& UserNotificationCenter::current() {
  // Never destroyed: answers may still be queued while the process exits.
  static auto* center = new UserNotificationCenter();
  return *center;
}

// The queue is serial, so answers come one at a time in the order they were asked for.
UserNotificationCenter::UserNotificationCenter()
    : queue_(DispatchQueue::create(kQueueLabel, QueueKind::serial, Qos::utility)) {}

UserNotificationCenter::~UserNotificationCenter() = default;

void UserNotificationCenter::getAuthorizationStatus(
    std::function<void(AuthorizationStatus)> completion) {
  // An empty function would throw when called on the queue, so it is dropped here.
  if (!completion) return;
  queue_->async(
      [status = status_, completion = std::move(completion)] { completion(status->load()); });
}

void UserNotificationCenter::setAuthorizationStatus(AuthorizationStatus status) {
  status_->store(status);
}

UserNotificationCenter::AuthorizationStatus UserNotificationCenter::authorizationStatus() const {
  return status_->load();
}

}  // namespace vernalo::platform
