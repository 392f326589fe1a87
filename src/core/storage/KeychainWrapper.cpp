#include "core/storage/KeychainWrapper.hpp"

#include <mutex>

#include "core/log/SdkLogger.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/storage/SecureStore.hpp"

namespace vernalo {

KeychainWrapper& KeychainWrapper::shared() {
  static auto* instance = new KeychainWrapper();  // never destroyed
  return *instance;
}

std::shared_ptr<platform::SecureStore> KeychainWrapper::store() const {
  // The generation is read before the store is looked up: a root installed in between leaves a
  // store remembered under the older generation, looked up again on the next call.
  const std::uint64_t generation = platform::Sandbox::generation();
  {
    std::lock_guard lock(storeMutex_);
    if (store_ && storeGeneration_ == generation) return store_;
  }
  auto current = platform::SecureStore::shared();
  std::lock_guard lock(storeMutex_);
  store_ = current;
  storeGeneration_ = generation;
  return current;
}

void KeychainWrapper::sweepInterruptedWrites() const { (void)store()->sweepInterruptedWrites(); }

std::optional<std::string> KeychainWrapper::get(std::string_view key) const {
  return store()->get(key);
}

bool KeychainWrapper::set(std::string_view key, std::string_view value) const {
  auto written = store()->set(key, value);
  if (!written) {
    // The value is a secret: only the item key and the file error are logged. The store keeps it
    // in memory and warned once for this cause.
    ls.debug([&] {
      return "[Keychain] item " + std::string(key) +
             " kept in memory only: " + written.error().message;
    });
    return false;
  }
  return true;
}

bool KeychainWrapper::remove(std::string_view key) const {
  auto removed = store()->remove(key);
  if (!removed) {
    ls.debug([&] {
      return "[Keychain] item " + std::string(key) +
             " removed in memory only: " + removed.error().message;
    });
    return false;
  }
  return true;
}

std::string KeychainWrapper::getInstallId() const {
  // One generation at a time, so concurrent first callers agree on one id.
  static std::mutex generating;
  // An id that could not be stored: kept for the process so it does not change on every call.
  static std::optional<std::string>* unsaved = new std::optional<std::string>();
  std::lock_guard lock(generating);
  if (auto stored = get(kInstallIdItem); stored && !stored->empty()) {
    // An id the store keeps in memory only is written again at each call until it reaches the file.
    if (*unsaved == *stored && store()->set(kInstallIdItem, *stored)) {
      unsaved->reset();
    }
    return *stored;
  }
  std::string id = unsaved->value_or(platform::Uuid::randomString());
  auto written = store()->set(kInstallIdItem, id);
  if (!written) {
    if (!unsaved->has_value()) {
      ls.error("[Keychain] install id not stored, using an unsaved one for now: " +
               written.error().message);
    }
    *unsaved = id;
    return id;
  }
  unsaved->reset();
  return id;
}

}  // namespace vernalo
