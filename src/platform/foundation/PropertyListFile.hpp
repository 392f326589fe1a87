#pragma once
// The one file of a property-list store (user defaults, the key-value store, the secure store): how
// it is loaded and how it is replaced. Each store serialises its own calls; these functions keep
// no state and may be called from any thread.
//
// What sits in the file's place decides what happens to it:
// - nothing: the store starts empty;
// - a regular file: tightened to owner-only (0600, never through a link) and read within
//   kMaxPropertyListFileSize; a file that does not decode as a dictionary, or is larger, is
//   damaged and moved aside to a fresh "<file>.corrupt" name (an earlier copy is never replaced);
// - anything else (a link, to anywhere or nowhere, a folder, a FIFO, a socket): not ours. The
//   entry itself is renamed aside to a fresh "<file>.foreign-<n>" name (never followed, opened,
//   deleted or put over another entry) and the store starts empty; its next write makes a fresh
//   0600 file in the file's place. Found at a write, it is set aside the same way first. Only when
//   it cannot be renamed (no free name, a refused rename) does it stay: the store then keeps its
//   values in memory only (served for the rest of the process), and every write tries again;
// - a regular file that cannot be read for another reason (permissions, too many open files, I/O
//   errors): kept, since the failure may pass; the store retries the load before its next write.
//
// Problems name the path and the kind of failure, never the content of the file.

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace vernalo::platform {

enum class StoreFileState {
  ready,       // `values` are what the file held (none when missing or moved aside)
  foreign,     // something not ours is in the file's place and could not be set aside: writes fail
  unreadable,  // a regular file that could not be read now: kept, load again before a write
};

struct StoreFileLoad {
  StoreFileState state = StoreFileState::ready;
  PropertyDictionary values;
  // Why the values are not the file's, when they are not (what was moved or set aside, or why the
  // file stays unread); the store logs it once.
  std::optional<std::string> problem;
};

// Loads the dictionary of the store file at `file`, as described above. The temporary copies a
// killed or cut-off replacement of the file left beside it are removed first, whatever their age
// (sweepInterruptedStoreWrites()): the caller is the file's one writer, with none of its writes on
// the way (a store's first load, or a load under its write lock).
StoreFileLoad loadStoreFile(const std::filesystem::path& file);

// Removes the temporary copies of `file` (its hidden temporary name,
// FileSystem::temporaryPathFor()) that writes cut off by a kill or a power cut left in its folder,
// whatever their age; never another file's copies or anything not of that naming. A copy holds
// every value of the store as it was being written (for the secure store, its secrets), so none may
// outlive the next start. For the file's one writer in this process, while none of its writes is on
// the way (under the store's write lock): a copy found then belongs to a write that will never
// finish. Answers how many went.
std::size_t sweepInterruptedStoreWrites(const std::filesystem::path& file);

// Replaces the store file at `file` with `values` (atomically, 0600); its folder is created (0700)
// when missing. Something not ours in the file's place is set aside first (`setAside` then tells
// where, for the store to log); fails, replacing nothing, when it cannot be.
std::expected<void, FileError> writeStoreFile(const std::filesystem::path& file,
                                              const PropertyDictionary& values,
                                              PropertyListFormat format,
                                              std::optional<std::string>& setAside);

// Changes a store made in memory while its file could not be read, laid over what the file held
// once it could: `changed` values win, `removed` keys go.
PropertyDictionary overlayChanges(PropertyDictionary fromFile, PropertyDictionary changed,
                                  const std::set<std::string>& removed);

// Before a store writes while its file could not be read (`loaded` false): reads the file again
// and lays the changes made meanwhile over what it holds (`values` win, `removed` keys go), so no
// value of the file is lost; `loaded` turns true. A damaged file or a foreign entry found then is
// moved aside as loadStoreFile() does, and `setAside` tells so, for the store to log. Fails,
// changing nothing, while the file still cannot be read. Does nothing when `loaded`.
std::expected<void, FileError> readBeforeWrite(const std::filesystem::path& file, bool& loaded,
                                               PropertyDictionary& values,
                                               std::set<std::string>& removed,
                                               std::optional<std::string>& setAside);

// The warnings one store gives when the disk refuses its changes: once per cause (the kind of
// failure: a foreign entry in the file's place, a full disk, a refused permission …), however many
// changes fail for it. A change the disk refused stays in the store's memory and is used for the
// rest of the process; every later change writes the whole store again. Not thread-safe: each store
// calls it under its own lock.
class StoreWriteWarnings {
 public:
  // Notes what the store's load found: a foreign entry that could not be set aside was reported
  // then (its load problem), so a write refused for it does not warn again.
  void noteLoad(StoreFileState state);
  // The warning for a failed write when its cause is new for this store, else nothing. Names the
  // file and the failure, never a value. `changeKept` false: the store refused the change instead
  // of keeping it in memory (a store past the file-size limit), and the warning says so.
  std::optional<std::string> warningFor(const FileError& error, bool changeKept = true);

 private:
  std::set<std::pair<int, FileOperation>> warned_;
};

}  // namespace vernalo::platform
