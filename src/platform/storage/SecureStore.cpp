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
  if (auto made = FileSystem::shared()->createFolders(folder_, kOwnerOnlyDirectoryMode, true);
      !made) {
    openError_ = made.error().message;
    loaded_ = false;
  } else {
    loadLocked();
  }
  // Only the file error: the items are secrets.
  if (openError_) Logger("Vernalo", "SecureStore").log(LogType::error, *openError_);
}

void SecureStore::loadLocked() {
  auto loaded = loadStoreFile(file());
  items_ = std::move(loaded.values);
  openError_ = std::move(loaded.problem);
  loaded_ = loaded.state != StoreFileState::unreadable;
}

std::optional<std::string> SecureStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(std::string(key));
  if (it == items_.end()) return std::nullopt;
  if (auto* s = it->second.get<std::string>()) return *s;
  return std::nullopt;
}

std::expected<void, FileError> SecureStore::set(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (FileError error; !readyLocked(error)) return std::unexpected(std::move(error));
  auto next = items_;
  next.insert_or_assign(std::string(key), PropertyValue(std::string(value)));
  auto written = persistLocked(next);
  if (written) items_ = std::move(next);
  return written;
}

std::expected<void, FileError> SecureStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (FileError error; !readyLocked(error)) return std::unexpected(std::move(error));
  if (items_.count(std::string(key)) == 0) return {};
  auto next = items_;
  next.erase(std::string(key));
  auto written = persistLocked(next);
  if (written) items_ = std::move(next);
  return written;
}

std::optional<std::string> SecureStore::openError() const {
  std::lock_guard lock(mutex_);
  return openError_;
}

std::expected<void, FileError> SecureStore::persistLocked(const PropertyDictionary& values) {
  // The folder may have been removed meanwhile (e.g. a host wiping its data).
  if (auto made = FileSystem::shared()->createFolders(folder_, kOwnerOnlyDirectoryMode, true);
      !made) {
    return std::unexpected(made.error());
  }
  return writeStoreFile(file(), values, PropertyListFormat::binary);
}

bool SecureStore::readyLocked(FileError& error) {
  if (loaded_) return true;
  // Never replace a file whose items were not read: read it again first.
  if (auto made = FileSystem::shared()->createFolders(folder_, kOwnerOnlyDirectoryMode, true);
      !made) {
    error = made.error();
    return false;
  }
  loadLocked();
  if (loaded_) return true;
  error = FileError{EAGAIN, FileOperation::write, file(), *openError_};
  return false;
}

}  // namespace vernalo::platform
