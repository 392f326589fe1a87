#include "recording/store/VernaloRecordStoreFiles.hpp"

#include <algorithm>
#include <cerrno>

#include "core/log/SdkLogger.hpp"
#include "json/Utf8.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"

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
    unreadable = isPresent(file);
    return std::nullopt;
  }
  if (read->empty() || !json::isValidUtf8(*read)) return std::nullopt;
  return std::move(*read);
}

FileSystem::Result<void> makeFolders(const Path& folder) {
  return FileSystem::shared()->createFolders(folder, platform::kOwnerOnlyDirectoryMode);
}

bool removeEntry(const Path& path, FileKind kind) {
  auto& disk = *FileSystem::shared();
  if (kind != FileKind::directory) return disk.remove(path).has_value();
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
    if (removeEntry(folder / entry.name, entry.kind)) {
      ++deleted;
    } else {
      lr.error("Screen recording stored record survived an erasure: " + entry.name);
    }
  }
  return deleted;
}

std::vector<VernaloQueuedRecord> parsedEntries(const Path& folder, bool waiting,
                                               const std::optional<std::string>& lane) {
  std::vector<VernaloQueuedRecord> records;
  for (const auto& entry : entriesOf(folder)) {
    if (!isQueueRecordName(entry.name)) continue;
    auto parts = parseName(entry.name);
    if (!parts) continue;
    const auto status = statusOf(folder / entry.name);
    records.push_back(
        VernaloQueuedRecord{entry.name, std::move(parts->first), std::move(parts->second),
                            status ? static_cast<std::int64_t>(status->size) : 0, waiting, lane});
  }
  return records;
}

void storeString(const std::string& text, const Path& file) {
  (void)makeFolders(file.parent_path());
  auto written = FileSystem::shared()->writeAtomically(file, text, platform::kOwnerOnlyFileMode);
  if (!written) {
    lr.error("Screen recording could not store " + file.filename().string() + ": " +
             written.error().message);
  }
}

}  // namespace vernalo::recordstore
