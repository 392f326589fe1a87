#include "platform/runtime/AppDelegateHooks.hpp"

namespace vernalo::platform {

ExchangedMethod<AppDelegateHooks::DidRegisterForRemoteNotifications>&
AppDelegateHooks::didRegisterForRemoteNotifications() {
  // Never destroyed: a token may be delivered while the process exits.
  static auto* method = new ExchangedMethod<DidRegisterForRemoteNotifications>();
  return *method;
}

}  // namespace vernalo::platform
