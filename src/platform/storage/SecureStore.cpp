#include "platform/storage/SecureStore.hpp"

#include <cerrno>

#include "platform/foundation/PropertyListFile.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/log/SystemLog.hpp"

namespace vernalo::platform {

std::shared_ptr<SecureStore> SecureStore::shared() {
  static std::mutex mutex;
  static auto* current = new std::shared_ptr<SecureStore>();  // never destroyed
  auto folder = Sandbox::applicationSupport() / kSecureStoreFolderName;
  std::lock_guard lock(mutex);
  if (!*current || (*current)->folder() != folder) *current = std::make_shared<SecureStore>(folder);
  return *current;
}

SecureStore::SecureStore(std::filesystem::path folder) : folder_(std::move(folder)) {
  // An existing folder with looser modes is tightened: the items are secrets. A link in the
  // folder's place fails here (its target keeps its mode) and the store stays empty.
  if (auto made = Sandbox::makeFolder(folder_, /*enforceMode=*/true); !made) {
    openError_ = made.error().message;
    loaded_ = false;
    (void)warnings_.warningFor(made.error());  // logged below; the writes fail for it too
  } else {
    auto loaded = loadStoreFile(file());
    items_ = std::move(loaded.values);
    openError_ = std::move(loaded.problem);
    loaded_ = loaded.state != StoreFileState::unreadable;
    warnings_.noteLoad(loaded.state);
  }
  // Only the file error: the items are secrets.
  if (openError_) Logger("Vernalo", "SecureStore").log(LogType::error, *openError_);
}

std::optional<std::string> SecureStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(std::string(key));
  if (it == items_.end()) return std::nullopt;
  if (auto* s = it->second.get<std::string>()) return *s;
  return std::nullopt;
}

std::expected<void, FileError> SecureStore::set(std::string_view key, std::string_view value) {
  std::unique_lock lock(mutex_);
  items_.insert_or_assign(std::string(key), PropertyValue(std::string(value)));
  if (!loaded_) {
    removedUnread_.erase(std::string(key));
    return persistLocked();
  }
  return persistSnapshot(lock);
}

std::expected<void, FileError> SecureStore::remove(std::string_view key) {
  std::unique_lock lock(mutex_);
  if (!loaded_) {
    items_.erase(std::string(key));
    removedUnread_.insert(std::string(key));
    return persistLocked();
  }
  if (items_.erase(std::string(key)) == 0) return {};
  return persistSnapshot(lock);
}

std::optional<std::string> SecureStore::openError() const {
  std::lock_guard lock(mutex_);
  return openError_;
}

std::size_t SecureStore::sweepInterruptedWrites() {
  std::lock_guard write(writeMutex_);  // no write of the store's own is on its way
  return sweepInterruptedStoreWrites(file());
}

std::expected<void, FileError> SecureStore::persistLocked() {
  // A file not read yet is read first, never replaced unread: the items merge under the lock.
  std::lock_guard write(writeMutex_);
  written_ = ++generation_;
  std::optional<std::string> setAside;
  auto written = Sandbox::makeFolder(folder_, /*enforceMode=*/true);
  if (written) written = readBeforeWrite(file(), loaded_, items_, removedUnread_, setAside);
  if (written) written = writeStoreFile(file(), items_, PropertyListFormat::binary, setAside);
  return lastWrite_ = reportWrite(std::move(written), setAside);
}

std::expected<void, FileError> SecureStore::persistSnapshot(std::unique_lock<std::mutex>& lock) {
  const PropertyDictionary snapshot = items_;
  const std::uint64_t generation = ++generation_;
  lock.unlock();
  std::lock_guard write(writeMutex_);
  // A newer snapshot, which holds this change too, reached the file first: this one would put
  // older items back. Its outcome is this change's.
  if (generation <= written_) return lastWrite_;
  written_ = generation;
  // The folder may have been removed meanwhile (e.g. a host wiping its data).
  std::optional<std::string> setAside;
  auto written = Sandbox::makeFolder(folder_, /*enforceMode=*/true);
  if (written) written = writeStoreFile(file(), snapshot, PropertyListFormat::binary, setAside);
  return lastWrite_ = reportWrite(std::move(written), setAside);
}

std::expected<void, FileError> SecureStore::reportWrite(
    std::expected<void, FileError> written, const std::optional<std::string>& setAside) {
  if (setAside) Logger("Vernalo", "SecureStore").log(LogType::error, *setAside);
  if (!written) {
    // Only the file error: the items are secrets.
    if (auto warning = warnings_.warningFor(written.error())) {
      Logger("Vernalo", "SecureStore").log(LogType::error, *warning);
    }
  }
  return written;
}

}  // namespace vernalo::platform
