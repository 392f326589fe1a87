#pragma once
// The secure store: secret or identifying strings (tokens, install id, lane records) kept apart
// from user defaults in their own property-list file, mode 0600 inside a folder of mode 0700:
//   <sandbox>/Library/Application Support/VernaloSecureStore/items.plist
// Writes are atomic and serialised. Values never appear in a log line or an error text. What is in
// the file's place is handled as platform/foundation/PropertyListFile.hpp says; a link in the
// folder's place is never followed (the store opens empty and every write fails).
//
// A change the disk refuses (a foreign entry in the file's place that cannot be set aside, a link
// in the folder's place, a full disk …) is kept in memory and served for the rest of the process,
// so the SDK goes on with the token and lanes it was given; every later change writes the whole
// store again, and the refusal is logged once per cause. A file that could not be read is never
// replaced: the changes made meanwhile are laid over its items once it reads.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/PropertyListFile.hpp"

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

  // The string under `key`; nothing when absent. Any thread.
  std::optional<std::string> get(std::string_view key) const;
  // Changes the item in memory, then writes the store. Results tell whether the change reached the
  // file; a failure (logged once per cause, without the value) leaves the change in memory. Any
  // thread; blocks on the file write.
  std::expected<void, FileError> set(std::string_view key, std::string_view value);
  std::expected<void, FileError> remove(std::string_view key);
  std::optional<std::string> openError() const;

 private:
  // Writes every item; a failure is logged once per cause.
  std::expected<void, FileError> persistLocked();

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  PropertyDictionary items_;
  std::optional<std::string> openError_;
  // False while the file (or the folder) could not be read: items_ then holds only the changes
  // made since, and removedUnread_ the keys removed since.
  bool loaded_ = true;
  std::set<std::string> removedUnread_;
  StoreWriteWarnings warnings_;
};

}  // namespace vernalo::platform
