#include "platform/storage/SecureStore.hpp"

#include <cerrno>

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
  // An existing folder or file with looser modes is tightened: the items are secrets.
  const auto fileSystem = FileSystem::shared();
  if (auto made = fileSystem->createFolders(folder_, kOwnerOnlyDirectoryMode, true); !made) {
    openError_ = made.error().message;
    return;
  }
  const auto path = file();
  // Never follows a link in the file's place; a missing file fails here and in the read.
  (void)fileSystem->setMode(path, kOwnerOnlyFileMode);
  auto bytes = fileSystem->readFile(path, kMaxPropertyListFileSize);
  if (!bytes && bytes.error().code == ENOENT) return;
  std::string why;
  if (bytes) {
    auto parsed = PropertyList::parse(*bytes);
    if (parsed && parsed->is<PropertyDictionary>()) {
      items_ = std::move(*parsed->get<PropertyDictionary>());
      return;
    }
    why = parsed ? "root is not a dictionary" : parsed.error().message;
  } else {
    why = bytes.error().message;
  }
  auto aside = path;
  aside += ".corrupt";
  (void)fileSystem->rename(path, aside);
  openError_ = "secure store file unreadable (" + why + "); moved aside to " + aside.string();
  // Only the file error: the items are secrets.
  Logger("Vernalo", "SecureStore").log(LogType::error, *openError_);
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
  auto next = items_;
  next.insert_or_assign(std::string(key), PropertyValue(std::string(value)));
  auto written = persistLocked(next);
  if (written) items_ = std::move(next);
  return written;
}

std::expected<void, FileError> SecureStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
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
  auto bytes = PropertyList::serialize(PropertyValue(values), PropertyListFormat::binary);
  if (!bytes) {
    return std::unexpected(
        FileError{0, FileOperation::write, file(), "secure store could not be serialised"});
  }
  // The folder may have been removed meanwhile (e.g. a host wiping its data).
  const auto fileSystem = FileSystem::shared();
  if (auto made = fileSystem->createFolders(folder_, kOwnerOnlyDirectoryMode, true); !made) {
    return std::unexpected(made.error());
  }
  return fileSystem->writeAtomically(file(), *bytes, kOwnerOnlyFileMode);
}

}  // namespace vernalo::platform
