#pragma once
// Captures the device's push token without the app calling the framework: the app delegate's
// push-registration callback is exchanged (platform/runtime/AppDelegateHooks.hpp) for one that
// announces the token as "Vernalo_DidRegisterForRemoteNotifications" and then runs the delegate's
// own callback; the manager observes that notification and stores the token under
// "tremok_pushToken".

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.hpp"

namespace vernalo {

namespace platform {
class Application;
}

class PushNotificationTokenManager
    : public std::enable_shared_from_this<PushNotificationTokenManager> {
 public:
  static constexpr const char* kDidRegisterNotification =
      "Vernalo_DidRegisterForRemoteNotifications";

  using TokenCompletion = std::function<void(const std::optional<std::string>& token)>;

  // The process-wide manager, made when the facade is made (observing the default centre, with the
  // exchange made against Application::shared()'s delegate of that moment); never destroyed, so
  // its exchange is never undone.
  static PushNotificationTokenManager& shared();

  // A manager of its own (tests): observes "Vernalo_DidRegisterForRemoteNotifications" on `center`
  // (from any sender), then exchanges the delegate's callback when `application` has a delegate
  // that implements it. Exchanges are counted, so a second manager never undoes the first's; the
  // destructor takes its own count back and ends its observation. Both must outlive the manager.
  static std::shared_ptr<PushNotificationTokenManager> create(
      platform::Application& application,
      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
  ~PushNotificationTokenManager();
  PushNotificationTokenManager(const PushNotificationTokenManager&) = delete;
  PushNotificationTokenManager& operator=(const PushNotificationTokenManager&) = delete;

  // Whether this manager's creation exchanged the delegate's callback.
  bool didExchange() const { return exchanged_; }

  // Waits for the next token: `completion` runs once, with it, on the thread that posted the
  // notification. Any thread.
  void addTokenCompletionHandler(TokenCompletion completion);

  // The notification's handler: a String object is the token; it is stored when it differs from
  // the stored one, then every waiting completion runs with it, in order, and the list empties.
  // Any other object is ignored. Runs on the posting thread (main for the exchanged callback).
  void appDidRegisterForRemoteNotifications(const platform::Notification& notification);

  // Two lower-case hexadecimal digits per byte, no separator.
  static std::string hexToken(std::span<const std::uint8_t> deviceToken);

 private:
  PushNotificationTokenManager(platform::NotificationCenter& center);
  void swizzleDidRegisterForRemoteNotifications(platform::Application& application);
  void notifyCompletionHandlers(const std::string& token);

  platform::NotificationCenter& center_;
  platform::ObserverToken observation_;
  bool exchanged_ = false;
  std::mutex mutex_;
  std::vector<TokenCompletion> tokenCompletionHandlers_;
};

}  // namespace vernalo
