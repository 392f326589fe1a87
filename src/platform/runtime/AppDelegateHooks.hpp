#pragma once
// The app delegate's methods that the SDK may exchange. The application (platform/ui) calls the
// hook in force in place of the delegate's own method; without one it calls the delegate directly.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/runtime/ExchangedMethod.hpp"

namespace vernalo::platform {

class AppDelegateHooks {
 public:
  // Runs the delegate's own implementation of the method, with the same arguments.
  using Original = std::function<void()>;
  // In place of didRegisterForRemoteNotifications: the device token the platform delivered and the
  // way to run the delegate's own callback. Runs on the thread delivering the token (main).
  using DidRegisterForRemoteNotifications =
      std::function<void(const std::vector<std::uint8_t>& deviceToken, const Original& original)>;

  // Process-wide, never destroyed. Only delegates that implement the callback reach it: the
  // application never delivers to one that does not.
  static ExchangedMethod<DidRegisterForRemoteNotifications>& didRegisterForRemoteNotifications();
};

}  // namespace vernalo::platform
