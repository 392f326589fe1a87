#pragma once
// A named persistent key-value store: one property-list file "<directory>/<name>.plist" whose root
// dictionary keeps each value as data (the caller's JSON bytes) under a string key.
//
// Reads and writes are serialised by the store's lock; every change is written through at once with
// an atomic file write (0600). Reads are served from memory. What is in the file's place is handled
// as platform/foundation/PropertyListFile.hpp says: a damaged file is moved aside to a fresh
// "<file>.corrupt" name (kept for inspection, never silently overwritten) and the store starts
// empty; a link or other foreign entry is set aside, unopened, to a fresh "<file>.foreign-<n>" name
// and the next change writes a fresh file (in memory only while it cannot be renamed); a file
// that cannot be read now is kept and read again before the next write, the changes made meanwhile
// laid over it. openError() tells which (its owner logs it).
//
// A change the disk refuses stays in memory and is served for the rest of the process; every later
// change writes the whole store again. A stored value that would take the file past the process's
// file-size limit (EFBIG) is the exception: it can never reach the file while that limit holds, and
// kept it would refuse every later change too, so it is refused and the store keeps what it held.
// The refusal is logged once per cause (never a value). A
// deferred change (storeDeferred()) is the one exception to writing through: it reaches the file
// with the next write, whoever makes it.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/PropertyListFile.hpp"

namespace vernalo::platform {

class KeyValueStore {
 public:
  // Opens the store; the directory is created (0700) when missing.
  KeyValueStore(std::string name, const std::filesystem::path& directory);

  const std::filesystem::path& file() const { return file_; }
  // Why the store started empty although its file existed, or could not make its folder.
  std::optional<std::string> openError() const;

  // Stores `value` under `key`; the result tells whether it reached the file. After a failed write
  // the value is still served from memory and reaches the file with the next successful change,
  // unless the file-size limit refused it (EFBIG): then the key keeps what it held before.
  // A value the file holds already writes nothing (a start stores again the settings and the URL
  // it read, on the main thread). Any thread; blocks on the file write.
  std::expected<void, FileError> store(std::string_view key, std::string_view value);
  // Stores `value` under `key` in memory only: served at once, written to the file with the next
  // change or flush(). For values written often whose last change a crash may lose at no cost but
  // a little accuracy (counters, times of the last success). Any thread; never touches the disk.
  void storeDeferred(std::string_view key, std::string_view value);
  // Writes the store when a value given to storeDeferred() has not reached the file yet; nothing
  // otherwise. The result tells whether the file holds every value now. Any thread; blocks on the
  // file write.
  std::expected<void, FileError> flush();
  std::optional<std::string> retrieve(std::string_view key) const;
  std::expected<void, FileError> remove(std::string_view key);
  std::vector<std::string> keys() const;
  // Removes the temporary copies of the file that writes cut off by a kill left beside it, whatever
  // their age (sweepInterruptedStoreWrites(); opening the store does it too); the values stay.
  // Answers how many went. Any thread; waits for a write on its way.
  std::size_t sweepInterruptedWrites();

 private:
  // Writes every value (a file not read yet is read first, never replaced unread); a failure is
  // logged once per cause. `refusesBeyondLimit`: the caller undoes its change when the file-size
  // limit refuses the write (EFBIG), and the warning says the change is refused.
  std::expected<void, FileError> persistLocked(bool refusesBeyondLimit = false);

  std::string name_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  PropertyDictionary values_;
  std::optional<std::string> openError_;
  // False while the file could not be read: values_ then holds only the changes made since, and
  // removedUnread_ the keys removed since.
  bool loaded_ = true;
  std::set<std::string> removedUnread_;
  // A value given to storeDeferred() has not reached the file yet.
  bool unwritten_ = false;
  // The file holds every value of values_: read from it, or written since, and nothing changed or
  // refused since.
  bool fileCurrent_ = false;
  StoreWriteWarnings warnings_;
};

}  // namespace vernalo::platform
