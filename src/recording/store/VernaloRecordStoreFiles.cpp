/*
 * Lists, creates, empties and locks the store's folders, mostly by looking at what stands at a
 * path before acting on it, so that a link in a folder's place is handled as an entry of its own.
 * Folder listings go through `entriesOf` and recursive removal through `removeEntry`.
 * `parsedEntries` only collects foreign entries, which `removeForeignEntry` can then remove after
 * looking again. The functions share no state except the file system, and failures surface as
 * empty or false results, returned errors or log lines.
 */
#include "recording/store/VernaloRecordStoreFiles.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/log/SdkLogger.hpp"
#include "json/Utf8.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"
#include "recording/store/VernaloStoredState.hpp"

namespace vernalo::recordstore {

using platform::FileKind;
using platform::FileSystem;

std::vector<platform::DirectoryEntry> entriesOf(const Path& folder) {
  // A link in the folder's place is never listed through.
  const auto status = statusOf(folder);
  if (!status || status->kind != FileKind::directory) return {};
  auto listed = FileSystem::shared()->list(folder);
  if (!listed) return {};
  return std::move(*listed);
}

std::optional<platform::FileStatus> statusOf(const Path& path) {
  auto status = FileSystem::shared()->status(path);
  if (!status) return std::nullopt;
  return *status;
}

bool isPresent(const Path& path) { return statusOf(path).has_value(); }

bool isReadRefused(const platform::FileError& error) {
  return error.code == EACCES || error.code == EPERM;
}

std::optional<std::string> readLaneMarker(const Path& base, bool& unreadable) {
  constexpr std::uint64_t kMaxMarkerBytes = 4096;
  unreadable = false;
  const auto file = base / "lane";
  auto read = FileSystem::shared()->readFile(file, kMaxMarkerBytes);
  if (!read) {
    // The presence check separates a marker that is there but cannot be read from one that was
    // never written; both return none.
    unreadable = isPresent(file);
    return std::nullopt;
  }
  // The read itself worked here, so unusable text returns none with `unreadable` still false.
  if (read->empty() || !json::isValidUtf8(*read)) return std::nullopt;
  return std::move(*read);
}

FileSystem::Result<void> makeFolders(const Path& folder) {
  return platform::Sandbox::makeFolder(folder);
}

namespace {

// Whether `path` is a real folder now; a foreign entry there is removed as itself first.
bool makeRealFolder(const Path& path, const Path& shown) {
  auto& disk = *FileSystem::shared();
  auto status = statusOf(path);
  if (status && status->kind == FileKind::directory) return true;
  if (status) {
    // A real folder has already returned above, so a single non-recursive remove is enough.
    if (!disk.remove(path)) {
      lr.error("Screen recording cannot remove what stands in place of its folder: " +
               shown.string());
      return false;
    }
    lr.warning("Screen recording removed a foreign entry in place of its folder: " +
               shown.string());
  }
  auto made = disk.createFolder(path, platform::kOwnerOnlyDirectoryMode);
  // The new folder's name is an entry of its parent, so the parent is what gets synced; a failed
  // sync does not fail the call.
  if (made) (void)disk.syncFolder(path.parent_path());
  status = statusOf(path);  // made now, or by another store just before
  return status && status->kind == FileKind::directory;
}

}  // namespace

bool makeRealFolders(const Path& base, const Path& folder) {
  const auto below = folder.lexically_relative(base);
  // The comparison is on path text alone: `/a/b/c/d` against base `/a/b` gives `c/d`, made as two
  // steps, while `/a/x` gives `../x` and takes this branch.
  if (below.empty() || *below.begin() == "..") {
    (void)makeFolders(folder);
    const auto status = statusOf(folder);
    return status && status->kind == FileKind::directory;
  }
  (void)makeFolders(base);
  Path path = base;
  // Grows alongside `path` but without the base, so log lines name only the part below it.
  Path shown;
  for (const auto& part : below) {
    if (part == ".") continue;
    path /= part;
    shown /= part;
    if (!makeRealFolder(path, shown)) return false;
  }
  return true;
}

std::vector<platform::DirectoryEntry> entriesBelow(const Path& base, const Path& folder) {
  const auto below = folder.lexically_relative(base);
  if (below.empty()) return {};
  Path path = base;
  for (const auto& part : below) {
    if (part == "..") return {};
    // A folder equal to `base` yields a single `.`, so no component is checked in this loop and
    // `entriesOf` checks the folder itself.
    if (part == ".") continue;
    path /= part;
    const auto status = statusOf(path);
    if (!status || status->kind != FileKind::directory) return {};
  }
  return entriesOf(folder);
}

bool removeEntry(const Path& path, FileKind kind) {
  auto& disk = *FileSystem::shared();
  if (kind != FileKind::directory) return disk.remove(path).has_value();
  // Results for the children are dropped because a child that stays keeps the folder non-empty,
  // which makes the final `removeFolder` fail and the call return false.
  for (const auto& entry : entriesOf(path)) removeEntry(path / entry.name, entry.kind);
  return disk.removeFolder(path).has_value();
}

void removeIfEmpty(const Path& folder) { (void)FileSystem::shared()->removeFolder(folder); }

std::vector<QueueDirectory> queueDirectories(const Path& base,
                                             const std::optional<std::string>& homeLaneId) {
  std::vector<QueueDirectory> folders{{base / "records", homeLaneId}};
  for (const auto& entry : entriesOf(base / "lanes")) {  // listed by name
    if (entry.kind != FileKind::directory || !isLaneId(entry.name)) continue;
    folders.push_back({base / "lanes" / entry.name / "records", entry.name});
  }
  return folders;
}

bool holdsRecord(const Path& folder) {
  return std::ranges::any_of(entriesOf(folder),
                             [](const auto& entry) { return isRecordName(entry.name); });
}

void sweepNonRecords(const Path& folder) {
  for (const auto& entry : entriesOf(folder)) {
    if (!isRecordName(entry.name)) removeEntry(folder / entry.name, entry.kind);
  }
}

int deleteContents(const Path& folder) {
  int deleted = 0;
  for (const auto& entry : entriesOf(folder)) {
    // A folder counts as one entry, however much it held. If part of its content stays, it is
    // logged as a survivor and not counted.
    if (removeEntry(folder / entry.name, entry.kind)) {
      ++deleted;
    } else {
      lr.error("Screen recording stored record survived an erasure: " + entry.name);
    }
  }
  return deleted;
}

bool isRecordFile(const platform::FileStatus& status) {
  // The limit is inclusive: a file of exactly `kMaxRecordBytes` is still a record file, and one
  // byte more makes it oversized instead.
  return status.kind == FileKind::regular && status.size <= kMaxRecordBytes &&
         (status.mode & S_IRUSR) != 0;
}

bool isOversizedRecordFile(const platform::FileStatus& status) {
  return status.kind == FileKind::regular && status.size > kMaxRecordBytes &&
         (status.mode & S_IRUSR) != 0;
}

bool removeForeignEntry(const Path& path) {
  const auto status = statusOf(path);
  // The state is read again here because the entry may have changed since it was listed; a proper
  // record file now at the path is kept.
  if (!status || isRecordFile(*status)) return false;
  const auto name = path.filename().string();
  if (isOversizedRecordFile(*status)) {
    if (!removeEntry(path, status->kind)) {
      lr.error("Screen recording could not remove a record past " +
               std::to_string(kMaxRecordBytes) + " bytes: " + name);
      return false;
    }
    lr.error("Screen recording record unreadable (past " + std::to_string(kMaxRecordBytes) +
             " bytes), dropping: " + name);
    return true;
  }
  if (removeEntry(path, status->kind)) {
    lr.warning("Screen recording removed an entry named like a record that is no record file: " +
               name);
  } else {
    lr.error(
        "Screen recording could not remove an entry named like a record that is no record "
        "file: " +
        name);
  }
  // False even when the removal worked, since only an oversized record file counts as a lost
  // record.
  return false;
}

std::vector<VernaloQueuedRecord> parsedEntries(const Path& folder,
                                               const std::vector<platform::DirectoryEntry>& entries,
                                               bool waiting, const std::optional<std::string>& lane,
                                               std::vector<Path>& foreign) {
  std::vector<VernaloQueuedRecord> records;
  for (const auto& entry : entries) {
    if (!isQueueRecordName(entry.name)) continue;
    auto parts = parseName(entry.name);
    if (!parts) continue;
    // Kind, size and mode come from a fresh status and not from the listing, so the reported
    // `byteSize` is the one that passed the check.
    const auto status = statusOf(folder / entry.name);
    if (!status) continue;  // gone since the listing
    if (!isRecordFile(*status)) {
      foreign.push_back(folder / entry.name);
      continue;
    }
    records.push_back(
        VernaloQueuedRecord{entry.name, std::move(parts->first), std::move(parts->second),
                            static_cast<std::int64_t>(status->size), waiting, lane, std::nullopt});
  }
  return records;
}

int sweepMarkerWrites(const Path& base) {
  auto& disk = *FileSystem::shared();
  const auto now = std::chrono::system_clock::now();  // file times are the system's
  const auto sweep = [&](const Path& folder) {
    const auto status = statusOf(folder);
    if (!status || status->kind != FileKind::directory) return std::size_t{0};
    return disk.sweepInterruptedWrites(folder, now);
  };
  // Covers the base and each lane folder, the places where markers lie; the `records` folders
  // inside them are not swept.
  std::size_t swept = sweep(base);
  for (const auto& entry : entriesOf(base / "lanes")) {
    if (entry.kind == FileKind::directory && isLaneId(entry.name)) {
      swept += sweep(base / "lanes" / entry.name);
    }
  }
  return static_cast<int>(swept);
}

Path lockFileOf(const Path& folder) {
  auto file = folder;
  // `+=` extends the last component's text where `/=` would add a new one: `buffers/x` becomes
  // `buffers/x.lock`, beside the folder. A path ending in a slash would put the lock file inside
  // it.
  file += ".lock";
  return file;
}

bool isHeldElsewhere(const platform::FileError& error) {
  // POSIX allows these two codes to differ, so both are tested.
  return error.code == EWOULDBLOCK || error.code == EAGAIN;
}

FileSystem::Result<platform::FileLock> takeFolderLock(const Path& folder) {
  auto& disk = *FileSystem::shared();
  const auto file = lockFileOf(folder);
  auto lock = disk.lockFile(file, platform::kOwnerOnlyFileMode);
  // A lock held elsewhere has to return before the cleanup below, which could otherwise remove an
  // entry its holder relies on.
  if (lock || isHeldElsewhere(lock.error())) return lock;
  const auto status = statusOf(file);
  // With a regular file or nothing in place there is nothing to clear away, so the first error
  // goes back unchanged.
  if (!status || status->kind == FileKind::regular) return lock;
  // A link, folder or anything else stands where the lock file belongs: removed as itself.
  if (!removeEntry(file, status->kind)) return lock;
  lr.warning("Screen recording removed a foreign entry in place of a lock file: " +
             file.filename().string());
  // One retry only. Another process may win the new file, so the caller can still get a
  // held-elsewhere error here.
  return disk.lockFile(file, platform::kOwnerOnlyFileMode);
}

void releaseFolderLock(platform::FileLock& lock, const Path& folder,
                       const std::vector<Path>& covered) {
  if (!lock.held()) return;
  // The file is removed while the lock is still held. After the release another process could
  // already have locked it, and removing it then would let a third lock a new file for the same
  // folder. An empty `covered` counts as all gone.
  if (std::ranges::none_of(covered, [](const Path& path) { return isPresent(path); })) {
    (void)FileSystem::shared()->remove(lockFileOf(folder));
  }
  lock.release();
}

void removeEmptyQueueTree(const Path& tree) {
  // Works from the inside out, since a folder can go only once it is empty: queue folder, lane
  // folder, `lanes`, then the tree.
  for (const auto& queue : queueDirectories(tree, std::nullopt)) {
    if (holdsRecord(queue.url)) continue;
    sweepNonRecords(queue.url);
    removeIfEmpty(queue.url);
    // No home lane was passed, so `records` directly under the tree has no lane and its parent,
    // the tree itself, is left for the last step.
    if (queue.lane) removeIfEmpty(queue.url.parent_path());  // lanes/<lane id>
  }
  removeIfEmpty(tree / "lanes");
  removeIfEmpty(tree);
}

void storeString(const std::string& text, const Path& file) {
  (void)makeFolders(file.parent_path());
  // A parent folder that could not be made is not reported separately; only the outcome of this
  // write is logged.
  auto written = FileSystem::shared()->writeAtomically(file, text, platform::kOwnerOnlyFileMode);
  if (!written) {
    lr.error("Screen recording could not store " + file.filename().string() + ": " +
             written.error().message);
  }
}

}  // namespace vernalo::recordstore
