#pragma once
// The record store's file services over the FileSystem seam: the queue folders of a tree, listing
// record files, sweeping litter out of a folder, emptying folders, writing marker files.
//
// Every function runs synchronously on its caller's thread (the store calls them on its "io"
// queue) and holds no lock of its own. A folder that cannot be listed counts as empty. Nothing here
// follows a symbolic link: a link is listed, removed or skipped as the link itself, and a lane
// folder counts only when it is a real folder named by a lane id.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.hpp"

namespace vernalo {

// One record file as the queue listing reports it.
struct VernaloQueuedRecord {
  std::string filename;
  std::string recordingId;
  std::string uuidv7;
  std::int64_t byteSize = 0;        // 0 when the size cannot be read
  bool waiting = false;             // still in a buffer (own or dead), not in a queue folder
  std::optional<std::string> lane;  // the lane id of its queue folder; none for buffered files
  // A buffered file: the lane id its buffer's name carries (none for a buffer without a lane), so
  // that a lane's caps can weigh the records held back for it. None for queued files.
  std::optional<std::string> bufferLane;

  bool operator==(const VernaloQueuedRecord&) const = default;
};

// The result of a deletion by name: how many given names have no file any more (deleted now or
// already gone), and the names refused or still there, in the order given.
struct VernaloQueueDeleteOutcome {
  int deleted = 0;
  std::vector<std::string> failed;

  bool operator==(const VernaloQueueDeleteOutcome&) const = default;
};

// One upload queue folder of a tree and the lane id it belongs to.
struct QueueDirectory {
  std::filesystem::path url;
  std::optional<std::string> lane;
};

namespace recordstore {

using Path = std::filesystem::path;

// (base/"records", homeLaneId) first, then (base/"lanes"/name/"records", name) for every real
// folder of base/"lanes" named by a lane id, in ascending name order.
std::vector<QueueDirectory> queueDirectories(const Path& base,
                                             const std::optional<std::string>& homeLaneId);
// Whether the folder holds at least one entry with a record name.
bool holdsRecord(const Path& folder);
// Removes every entry (file, link or folder with its content) whose name is no record name.
// Failures are ignored.
void sweepNonRecords(const Path& folder);
// Removes every entry of the folder, record or not; answers how many went. Each entry that
// survives is logged at level 4 and stays.
int deleteContents(const Path& folder);
// The record files among `entries` of `folder`, in listing order, each with its size and the
// given tags. An entry named like a record that is no record file (see isRecordFile) is not listed
// but appended to `foreign`, for the caller to remove.
std::vector<VernaloQueuedRecord> parsedEntries(const Path& folder,
                                               const std::vector<platform::DirectoryEntry>& entries,
                                               bool waiting, const std::optional<std::string>& lane,
                                               std::vector<Path>& foreign);
// Whether an entry named like a record, as lstat describes it, can be a record file the store
// wrote: a regular file (never a link, folder or FIFO) within the size a record may have, which
// its owner may read (the store writes 0600). Anything else never becomes readable by waiting.
bool isRecordFile(const platform::FileStatus& status);
// Whether an entry named like a record, as lstat describes it, is a file the store may have
// written that grew past the size a record may have: a regular file its owner may read, over
// kMaxRecordBytes. It can never be read back, and is lost as an unreadable record is.
bool isOversizedRecordFile(const platform::FileStatus& status);
// Removes an entry named like a record that is no record file as itself (a link or FIFO unlinked,
// a folder with its content, never followed): with one warning, or, for an oversized record file
// (see isOversizedRecordFile), with the error line of an unreadable record. Does nothing when a
// record file or nothing is there now. Answers whether it removed an oversized record file, which
// the caller counts as an unreadable record. Where the entry may lie in a buffer, the caller holds
// the buffer sweep lock.
[[nodiscard]] bool removeForeignEntry(const Path& path);
// Makes the parent folder and writes `text` atomically (owner-only); a failure is logged at level
// 4 and otherwise ignored.
void storeString(const std::string& text, const Path& file);
// Removes the temporary files that marker writes cut off by a kill or a power cut left in the base
// and in its lane folders (base/"lanes"/<lane id>), once they are older than a write under way may
// be (FileSystem's default age): every process over the tree writes the same markers, and a copy
// younger than that may be another live process's write. Regular files of that naming only, never
// through a link. Answers how many went.
int sweepMarkerWrites(const Path& base);

// ---- folders a process owns ----
//
// A buffer (with the waiting folder of its name) and a process's queue tree are owned through a
// lock file beside the folder, "<folder>.lock", which its owner holds (flock) from before it makes
// the folder until it gives the folder up; the kernel drops the lock when the owner's process ends,
// however it ends. A folder whose lock can be taken is therefore dead, and whoever holds the lock
// is the one process that may take its records over. Only the one that holds a lock removes its
// lock file, and only once the folders it covers are gone (see releaseFolderLock), so a lock is
// never taken on a file that no longer names the folder's lock while the folder still exists.

// "<folder>.lock", beside the folder.
Path lockFileOf(const Path& folder);
// Takes the lock of `folder` without waiting, making its lock file (owner-only) when missing.
// Fails with EWOULDBLOCK when another holder has it (another process, or another store or registry
// of this one: see isHeldElsewhere). Something other than a file in the lock file's place is
// removed as itself (never followed; one warning) and the lock taken on a new file.
platform::FileSystem::Result<platform::FileLock> takeFolderLock(const Path& folder);
// Whether a failure of takeFolderLock() says that the folder's owner (or a taker) holds it now.
bool isHeldElsewhere(const platform::FileError& error);
// Gives a lock taken with takeFolderLock() up: its lock file is removed first when none of
// `covered` (the folders the lock stands for) exists any more.
void releaseFolderLock(platform::FileLock& lock, const Path& folder,
                       const std::vector<Path>& covered);
// Removes the queue folders of the queue tree `tree` (the base's layout: "records", "lanes"/<lane
// id>/"records") that hold no record any more, what is no record in them, and then the tree itself
// when nothing else is left in it. Records stay, and with them the folders that hold them.
void removeEmptyQueueTree(const Path& tree);

// Makes `folder` and its missing parents owner-only. False on failure.
platform::FileSystem::Result<void> makeFolders(const Path& folder);
// Makes `folder`, which lies below `base`, a real owner-only folder the store may write into:
// `base` as makeFolders() makes it, then each component below it in turn. A link, file or anything
// else that is not a folder where a component belongs is removed as itself (never followed; one
// warning each) and a folder made in its place. True when every component below `base` is now a
// real folder; false when something could not be removed or made (the caller writes nothing
// there). A folder not below `base` is made as makeFolders() makes it and must be a real folder.
bool makeRealFolders(const Path& base, const Path& folder);
// The entries of `folder` when it and every component between `base` and it are real folders
// (never listed through a link anywhere below `base`); empty otherwise.
std::vector<platform::DirectoryEntry> entriesBelow(const Path& base, const Path& folder);
// Removes an entry: a file or link by unlinking it, a folder with its content (never following a
// link inside it). False when something stayed.
bool removeEntry(const Path& path, platform::FileKind kind);
// Removes the folder only when it is empty; the result is ignored by every caller.
void removeIfEmpty(const Path& folder);
// A read the system refused for lack of permission (EACCES, EPERM): the file is kept for later.
bool isReadRefused(const platform::FileError& error);
// The home lane id the base's "lane" marker names: its text when it reads as non-empty UTF-8, else
// none; `unreadable` is set when the file exists but cannot be read.
std::optional<std::string> readLaneMarker(const Path& base, bool& unreadable);
// What lstat says of the path, or none.
std::optional<platform::FileStatus> statusOf(const Path& path);
// Whether something (of any kind) is at the path.
bool isPresent(const Path& path);
// The entries of a real folder (never through a link in its place); empty when it cannot be
// listed.
std::vector<platform::DirectoryEntry> entriesOf(const Path& folder);

}  // namespace recordstore
}  // namespace vernalo
