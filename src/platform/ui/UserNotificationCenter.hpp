#pragma once
// The user-notification centre, as far as the SDK asks it: the app's authorisation to show
// notifications.
//
// Host-fed: the host (or a test) reports the status the user granted; until then it is not
// determined.

#include <atomic>
#include <functional>
#include <memory>

namespace vernalo::platform {

class DispatchQueue;

class UserNotificationCenter {
 public:
  enum class AuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

  // Label of the centre's own serial queue, on which it answers.
  static constexpr const char* kQueueLabel = "vernalo.platform.usernotifications";

  // The process-wide centre; never destroyed.
  static UserNotificationCenter& current();

  UserNotificationCenter();
  ~UserNotificationCenter();
  UserNotificationCenter(const UserNotificationCenter&) = delete;
  UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

  // Returns at once; `completion` receives the status in force when the centre's queue takes the
  // question, later, on that queue (never on the caller's thread). Any thread.
  void getAuthorizationStatus(std::function<void(AuthorizationStatus)> completion);

  // Host: the status the user granted. Any thread.
  void setAuthorizationStatus(AuthorizationStatus status);
  AuthorizationStatus authorizationStatus() const;

  // The queue the answers run on (tests wait on it).
  DispatchQueue& queue() const { return *queue_; }

 private:
  // Shared with the answers still queued, which may outlive a centre of a test.
  std::shared_ptr<std::atomic<AuthorizationStatus>> status_ =
      std::make_shared<std::atomic<AuthorizationStatus>>(AuthorizationStatus::notDetermined);
  std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace vernalo::platform
