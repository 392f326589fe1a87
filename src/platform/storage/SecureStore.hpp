#pragma once
// The secure store: secret or identifying strings (tokens, install id, lane records) kept apart
// from user defaults in their own property-list file, mode 0600 inside a folder of mode 0700:
//   <sandbox>/Library/Application Support/VernaloSecureStore/items.plist
// Writes are atomic and serialised. Values never appear in a log line or an error text.
//
// A change is made in memory under the store's lock; the whole file is then written from a copy
// of the items taken under it, after the lock is released and under a second lock that serialises
// the writes, so readers (the access token's on every request, the lanes' at a start) never wait
// for the disk. A copy older than one already written is dropped: the file always ends as the
// newest change left it. Only while the file could not be read is it read again and written under
// the store's lock, the changes laid over it. Lock order: mutex_ before writeMutex_, never the
// other way. What is in
// the file's place is handled as platform/foundation/PropertyListFile.hpp says; a link in the
// folder's place is never followed (the store opens empty and every write fails).
//
// A change the disk refuses (a foreign entry in the file's place that cannot be set aside, a link
// in the folder's place, a full disk …) is kept in memory and served for the rest of the process,
// so the SDK goes on with the token and lanes it was given; every later change writes the whole
// store again, and the refusal is logged once per cause. A file that could not be read is never
// replaced: the changes made meanwhile are laid over its items once it reads.

#include <cstdint>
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
  // file (or was reached by a newer change's write); a failure (logged once per cause, without the
  // value) leaves the change in memory. Any thread; blocks on the file write, which readers do
  // not wait for.
  std::expected<void, FileError> set(std::string_view key, std::string_view value);
  std::expected<void, FileError> remove(std::string_view key);
  std::optional<std::string> openError() const;
  // Removes the temporary copies of the file that writes cut off by a kill left in the folder,
  // whatever their age (sweepInterruptedStoreWrites(); opening the store does it too): each holds
  // every item as it was being written. The items stay. Answers how many went. Any thread; waits
  // for a write on its way.
  std::size_t sweepInterruptedWrites();

 private:
  // Under mutex_, while the file could not be read: reads it again, lays the items over it and
  // writes every item; a failure is logged once per cause.
  std::expected<void, FileError> persistLocked();
  // With `lock` holding mutex_ (released on return): writes a copy of every item unless a newer
  // copy was written already.
  std::expected<void, FileError> persistSnapshot(std::unique_lock<std::mutex>& lock);
  // Under writeMutex_: logs what a write set aside and, once per cause, why it failed.
  std::expected<void, FileError> reportWrite(std::expected<void, FileError> written,
                                             const std::optional<std::string>& setAside);

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  PropertyDictionary items_;
  std::optional<std::string> openError_;
  // False while the file (or the folder) could not be read: items_ then holds only the changes
  // made since, and removedUnread_ the keys removed since.
  bool loaded_ = true;
  std::set<std::string> removedUnread_;
  std::uint64_t generation_ = 0;  // guarded by mutex_: copies taken
  std::mutex writeMutex_;
  std::uint64_t written_ = 0;                 // guarded by writeMutex_: the newest copy written
  std::expected<void, FileError> lastWrite_;  // guarded by writeMutex_
  StoreWriteWarnings warnings_;               // guarded by writeMutex_ after construction
};

}  // namespace vernalo::platform
