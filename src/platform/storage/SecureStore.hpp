#pragma once
// The secure store: secret or identifying strings (tokens, install id, lane records) kept apart
// from user defaults in their own property-list file, mode 0600 inside a folder of mode 0700:
//   <sandbox>/Library/Application Support/VernaloSecureStore/items.plist
// Writes are atomic and serialised. Values never appear in a log line or an error text.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace vernalo::platform {

inline constexpr const char* kSecureStoreFolderName = "VernaloSecureStore";
inline constexpr const char* kSecureStoreFileName = "items.plist";

class SecureStore {
 public:
  // The store of the current Sandbox root (reopened when the root changes).
  static std::shared_ptr<SecureStore> shared();

  // Opens the store in `folder`: the folder is created, or tightened, to 0700, the file to 0600.
  explicit SecureStore(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / kSecureStoreFileName; }

  // The string under `key`; nothing when absent.
  std::optional<std::string> get(std::string_view key) const;
  // Results tell whether the change reached the file; on failure memory and file keep the old item.
  std::expected<void, FileError> set(std::string_view key, std::string_view value);
  std::expected<void, FileError> remove(std::string_view key);
  std::optional<std::string> openError() const;

 private:
  std::expected<void, FileError> persistLocked(const PropertyDictionary& values);

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  PropertyDictionary items_;
  std::optional<std::string> openError_;
};

}  // namespace vernalo::platform
