/*
 * Turns the raw bytes of a push registration into stored text and passes that text to waiting
 * code. The hook placed on the app delegate posts the hex form as a notification; the observer
 * made in create() receives it, writes it to Storage when it changed and drains the waiting
 * completions. The two halves meet only through that notification, so a manager observing another
 * centre does not hear the hook's posts. The mutex guards the completion list alone.
 */
#include "appstate/PushNotificationTokenManager.hpp"

#include <any>
#include <utility>

#include "core/storage/Storage.hpp"
#include "platform/runtime/AppDelegateHooks.hpp"
#include "platform/ui/Application.hpp"

namespace vernalo {

PushNotificationTokenManager& PushNotificationTokenManager::shared() {
  // Never destroyed: the exchanged callback is never put back.
  static auto* instance =
      new std::shared_ptr<PushNotificationTokenManager>(create(platform::Application::shared()));
  return **instance;
}

std::shared_ptr<PushNotificationTokenManager> PushNotificationTokenManager::create(
    platform::Application& application, platform::NotificationCenter& center) {
  std::shared_ptr<PushNotificationTokenManager> manager(new PushNotificationTokenManager(center));
  // A strong capture would let the observer keep the manager alive, and the destructor that
  // removes the observer could not run.
  std::weak_ptr<PushNotificationTokenManager> weak = manager;
  manager->observation_ =
      center.addObserver(kDidRegisterNotification, [weak](const platform::Notification& note) {
        if (auto self = weak.lock()) self->appDidRegisterForRemoteNotifications(note);
      });
  // Exchanged only after the observer is in place, so a token posted right after the exchange is
  // heard.
  manager->swizzleDidRegisterForRemoteNotifications(application);
  return manager;
}

PushNotificationTokenManager::PushNotificationTokenManager(platform::NotificationCenter& center)
    : center_(center) {}

PushNotificationTokenManager::~PushNotificationTokenManager() {
  center_.removeObserver(observation_);
  if (exchanged_) platform::AppDelegateHooks::didRegisterForRemoteNotifications().uninstall();
}

void PushNotificationTokenManager::swizzleDidRegisterForRemoteNotifications(
    platform::Application& application) {
  auto delegate = application.delegate();
  // Without a delegate now, or with one lacking the callback, no token is ever captured.
  if (!delegate || !delegate->implementsDidRegisterForRemoteNotifications()) return;
  // The exchanged callback keeps nothing of the manager: it announces the token on the default
  // centre, where every manager (and the app) may observe it.
  platform::AppDelegateHooks::didRegisterForRemoteNotifications().install(
      [](const std::vector<std::uint8_t>& deviceToken,
         const platform::AppDelegateHooks::Original& original) {
        platform::NotificationCenter::defaultCenter().post(kDidRegisterNotification,
                                                           std::any(hexToken(deviceToken)));
        if (original) original();
      });
  // Stays false on the early return above, which keeps the destructor from uninstalling a hook
  // this manager did not install.
  exchanged_ = true;
}

void PushNotificationTokenManager::addTokenCompletionHandler(TokenCompletion completion) {
  // Calling an empty std::function throws, so it is turned away before it can reach the list.
  if (!completion) return;
  std::lock_guard lock(mutex_);
  tokenCompletionHandlers_.push_back(std::move(completion));
}

void PushNotificationTokenManager::appDidRegisterForRemoteNotifications(
    const platform::Notification& notification) {
  // The pointer form of any_cast gives null for another type instead of throwing; the object must
  // hold exactly a std::string, so a const char* is passed over.
  const auto* token = std::any_cast<std::string>(&notification.object);
  if (!token) return;
  const std::string stored = Storage::get<std::string>(StorageKey::pushToken).value_or("");
  if (stored != *token) Storage::set(StorageKey::pushToken, *token);
  // Also reached when the token is unchanged: completions wait for a delivery, not for a new
  // value.
  notifyCompletionHandlers(*token);
}

void PushNotificationTokenManager::notifyCompletionHandlers(const std::string& token) {
  std::vector<TokenCompletion> waiting;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the shared list in one step, so a completion added while these run lands in
    // the next round.
    waiting.swap(tokenCompletionHandlers_);
  }
  // Run without the lock: a completion may wait for the next token.
  for (auto& completion : waiting) completion(token);
}

std::string PushNotificationTokenManager::hexToken(std::span<const std::uint8_t> deviceToken) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(deviceToken.size() * 2);
  for (std::uint8_t byte : deviceToken) {
    // High half first: 0x0A becomes "0a" and 0xF3 becomes "f3", so leading zeros are kept.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace vernalo
