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
// The record files of one folder, in listing order, each with its size and the given tags.
std::vector<VernaloQueuedRecord> parsedEntries(const Path& folder, bool waiting,
                                               const std::optional<std::string>& lane);
// Makes the parent folder and writes `text` atomically (owner-only); a failure is logged at level
// 4 and otherwise ignored.
void storeString(const std::string& text, const Path& file);

// Makes `folder` and its missing parents owner-only. False on failure.
platform::FileSystem::Result<void> makeFolders(const Path& folder);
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
