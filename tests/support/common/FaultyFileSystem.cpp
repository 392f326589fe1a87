/*
 * Wraps another file system to inject errors, count calls, run hooks around reads, writes and
 * syncs, and model what a power cut leaves on disk. The model keeps two views of file names, the
 * current one and the durable one, both holding indexes into a shared list of inodes. Syncing a
 * file saves its content in its inode, and syncing a folder copies current names into the durable
 * view. A power cut then rebuilds the disk from the durable view. One mutex guards this state and
 * is released while hooks run.
 */
#include "support/common/FaultyFileSystem.hpp"

#include <algorithm>
#include <limits>

namespace vernalo::testing {

namespace {

using platform::FileError;
using platform::FileKind;
using platform::FileOperation;

const char* verbOf(FileOperation operation) {
  switch (operation) {
    case FileOperation::read:
      return "read";
    case FileOperation::write:
      return "write";
    case FileOperation::syncFile:
      return "fsync";
    case FileOperation::syncFolder:
      return "fsync folder";
    case FileOperation::rename:
      return "rename";
    case FileOperation::link:
      return "link";
    case FileOperation::remove:
      return "remove";
    case FileOperation::createFolder:
      return "create folder";
    case FileOperation::list:
      return "list";
    case FileOperation::status:
      return "stat";
    case FileOperation::setMode:
      return "chmod";
    case FileOperation::lock:
      return "lock";
  }
  return "file operation";
}

// For a rename or link the callers pass the target path, so the error names the destination, not
// the source.
std::unexpected<FileError> failure(int error, FileOperation operation,
                                   const std::filesystem::path& path) {
  return std::unexpected(FileError::of(error, operation, verbOf(operation), path));
}

constexpr std::uint64_t kAnySize = std::numeric_limits<std::uint64_t>::max();

}  // namespace

FaultyFileSystem::FaultyFileSystem(std::shared_ptr<FileSystem> base) : base_(std::move(base)) {}

// The count starts with the next call, not with the first call ever made. An nth of 3 lets two
// calls pass, fails the third and is then used up. Values below 1 are raised to 1, because a
// negative countdown marks a fault that stays.
void FaultyFileSystem::failNth(Operation operation, int nth, int error) {
  std::lock_guard lock(mutex_);
  faults_[operation].push_back(Fault{std::max(nth, 1), error});
}

void FaultyFileSystem::failAlways(Operation operation, int error) {
  std::lock_guard lock(mutex_);
  faults_[operation].push_back(Fault{-1, error});
}

// Only pending faults go; the call counts and hooks stay as they are.
void FaultyFileSystem::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Calls that failed through an injected fault are counted too.
int FaultyFileSystem::calls(Operation operation) const {
  std::lock_guard lock(mutex_);
  auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

// The caller must hold the mutex. Each call counts once and moves all countdowns of that
// operation, even after an error has been chosen, so a fault can be used up behind another. If two
// faults come due together, the one added first gives the error. Zero means that no fault is due.
int FaultyFileSystem::injected(Operation operation) {
  ++calls_[operation];
  auto found = faults_.find(operation);
  if (found == faults_.end()) return 0;
  int error = 0;
  auto& faults = found->second;
  for (auto it = faults.begin(); it != faults.end();) {
    if (it->countdown < 0) {
      if (error == 0) error = it->error;
      ++it;
    } else if (--it->countdown == 0) {
      if (error == 0) error = it->error;
      it = faults.erase(it);
    } else {
      ++it;
    }
  }
  return error;
}

// The path is normalised as text only, so "a/./b" and "a/b" share one entry, while links are not
// resolved.
FaultyFileSystem::Path FaultyFileSystem::key(const Path& path) { return path.lexically_normal(); }

// Takes the state found on disk as durable the first time a path is touched, so it has to run
// before the operation changes that path. Later calls for a known path do nothing. It asks the
// base directly, which keeps these lookups out of the call counts and away from injected faults.
void FaultyFileSystem::watch(const Path& path) {
  if (durable_.contains(path)) return;
  auto found = base_->status(path);
  if (!found) {
    // An entry without an inode means that the name is absent after a power cut, unless a folder
    // sync changes it first.
    durable_[path] = std::nullopt;
    return;
  }
  if (found->kind != FileKind::regular) return;  // folders and links are not modelled
  auto content = base_->readFile(path, kAnySize);
  if (!content) return;
  inodes_.push_back(Inode{std::move(*content), found->mode});
  durable_[path] = inodes_.size() - 1;
  current_[path] = inodes_.size() - 1;
}

FaultyFileSystem::Result<std::string> FaultyFileSystem::readFile(const Path& path,
                                                                 std::uint64_t maxBytes) {
  // The hook is copied under the lock and called without it, so it may use this file system
  // itself. The shared pointer keeps it alive if another thread replaces it meanwhile.
  std::shared_ptr<const std::function<void(const Path&)>> before;
  {
    std::lock_guard lock(mutex_);
    before = beforeRead_;
  }
  if (before) (*before)(path);
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::read)) return failure(error, Operation::read, path);
  return base_->readFile(path, maxBytes);
}

void FaultyFileSystem::beforeEachRead(std::function<void(const Path&)> hook) {
  std::lock_guard lock(mutex_);
  // An empty function is stored as null, which removes the hook.
  beforeRead_ =
      hook ? std::make_shared<const std::function<void(const Path&)>>(std::move(hook)) : nullptr;
}

void FaultyFileSystem::beforeEachWrite(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  beforeWrite_ = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
}

FaultyFileSystem::Result<void> FaultyFileSystem::writeNewFile(const Path& path,
                                                              std::string_view bytes, mode_t mode) {
  std::shared_ptr<const std::function<void()>> before;
  {
    std::lock_guard lock(mutex_);
    before = beforeWrite_;
  }
  if (before) (*before)();
  Result<void> outcome;
  std::shared_ptr<const std::function<void(const Path&, bool)>> after;
  {
    std::lock_guard lock(mutex_);
    after = afterWrite_;
    const Path at = key(path);
    watch(at);
    const int error = injected(Operation::write);
    // An injected failure still leaves a torn file: of 7 bytes the first 7 / 2 = 3 are written,
    // and the caller then gets the error.
    auto written =
        base_->writeNewFile(path, error != 0 ? bytes.substr(0, bytes.size() / 2) : bytes, mode);
    if (written && durable_.contains(at)) {
      // The new inode has no synced content yet, even when the write succeeded in full.
      inodes_.push_back(Inode{std::nullopt, mode});
      current_[at] = inodes_.size() - 1;
    }
    if (error != 0) {
      outcome = failure(error, Operation::write, path);
    } else {
      outcome = std::move(written);
    }
  }
  // The hook runs after the lock is released and after failed writes too, with the flag telling
  // which it was.
  if (after) (*after)(path, !outcome.has_value());
  return outcome;
}

void FaultyFileSystem::afterEachWrite(std::function<void(const Path&, bool failed)> hook) {
  std::lock_guard lock(mutex_);
  afterWrite_ =
      hook ? std::make_shared<const std::function<void(const Path&, bool)>>(std::move(hook))
           : nullptr;
}

void FaultyFileSystem::beforeEachSync(std::function<void(Operation, const Path&)> hook) {
  std::lock_guard lock(mutex_);
  beforeSync_ =
      hook ? std::make_shared<const std::function<void(Operation, const Path&)>>(std::move(hook))
           : nullptr;
}

// Called before the sync takes the lock. The hook therefore sees the state before the sync, and
// also runs when an injected fault then fails it.
void FaultyFileSystem::syncHook(Operation operation, const Path& path) {
  std::shared_ptr<const std::function<void(Operation, const Path&)>> before;
  {
    std::lock_guard lock(mutex_);
    before = beforeSync_;
  }
  if (before) (*before)(operation, path);
}

FaultyFileSystem::Result<void> FaultyFileSystem::syncFile(const Path& path) {
  syncHook(Operation::syncFile, path);
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::syncFile)) return failure(error, Operation::syncFile, path);
  auto synced = base_->syncFile(path);
  if (!synced) return synced;
  // Only the content becomes durable here; the name still needs a sync of its folder. The bytes
  // are read back from the base, so they are what the file holds at this moment.
  if (auto found = current_.find(key(path)); found != current_.end()) {
    auto content = base_->readFile(path, kAnySize);
    if (content) inodes_[found->second].synced = std::move(*content);
  }
  return synced;
}

FaultyFileSystem::Result<void> FaultyFileSystem::syncFolder(const Path& folder) {
  syncHook(Operation::syncFolder, folder);
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::syncFolder)) {
    return failure(error, Operation::syncFolder, folder);
  }
  auto synced = base_->syncFolder(folder);
  if (!synced) return synced;
  const Path at = key(folder);
  for (auto& [path, durable] : durable_) {
    // Only direct children of the folder are settled, so a file in a subfolder needs a sync of
    // that subfolder.
    if (path.parent_path() != at) continue;
    auto now = current_.find(path);
    // A name that is gone from the current view becomes durably absent, which is how removals and
    // the old names of renames take effect.
    durable = now == current_.end() ? std::nullopt : std::optional<std::size_t>(now->second);
  }
  return synced;
}

FaultyFileSystem::Result<void> FaultyFileSystem::rename(const Path& from, const Path& to) {
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::rename)) return failure(error, Operation::rename, to);
  const Path source = key(from);
  const Path target = key(to);
  // Both names are recorded before the move, since the target may hold an older file that a power
  // cut must bring back. If "a.tmp" is written, synced and renamed over "a" without a folder sync,
  // the cut restores the old "a" and leaves no "a.tmp".
  watch(source);
  watch(target);
  auto renamed = base_->rename(from, to);
  if (!renamed) return renamed;
  auto moved = current_.find(source);
  if (moved != current_.end()) {
    current_[target] = moved->second;
    current_.erase(moved);
  } else {
    // The source has no modelled inode, so the target's former one no longer describes what is
    // there.
    current_.erase(target);
  }
  return renamed;
}

FaultyFileSystem::Result<void> FaultyFileSystem::link(const Path& from, const Path& to) {
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::link)) return failure(error, Operation::link, to);
  const Path source = key(from);
  const Path target = key(to);
  watch(source);
  watch(target);
  auto linked = base_->link(from, to);
  if (!linked) return linked;
  // One inode under both names: a sync through either makes its content durable for both.
  if (auto found = current_.find(source); found != current_.end()) current_[target] = found->second;
  return linked;
}

FaultyFileSystem::Result<void> FaultyFileSystem::remove(const Path& path) {
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::remove)) return failure(error, Operation::remove, path);
  const Path at = key(path);
  watch(at);
  auto removed = base_->remove(path);
  // The durable entry stays, so without a folder sync a power cut brings the removed file back.
  if (removed) current_.erase(at);
  return removed;
}

// Shares its count and faults with the removal of files, so a fault set for the second removal may
// fall on either kind.
FaultyFileSystem::Result<void> FaultyFileSystem::removeFolder(const Path& path) {
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::remove)) return failure(error, Operation::remove, path);
  return base_->removeFolder(path);
}

FaultyFileSystem::Result<void> FaultyFileSystem::createFolder(const Path& path, mode_t mode) {
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::createFolder)) {
    return failure(error, Operation::createFolder, path);
  }
  return base_->createFolder(path, mode);
}

FaultyFileSystem::Result<std::vector<platform::DirectoryEntry>> FaultyFileSystem::list(
    const Path& folder) {
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::list)) return failure(error, Operation::list, folder);
  return base_->list(folder);
}

FaultyFileSystem::Result<platform::FileStatus> FaultyFileSystem::status(const Path& path) {
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::status)) return failure(error, Operation::status, path);
  return base_->status(path);
}

FaultyFileSystem::Result<void> FaultyFileSystem::setMode(const Path& path, mode_t mode) {
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::setMode)) return failure(error, Operation::setMode, path);
  return base_->setMode(path, mode);
}

FaultyFileSystem::Result<platform::FileLock> FaultyFileSystem::lockFile(const Path& path,
                                                                        mode_t mode) {
  std::lock_guard lock(mutex_);
  if (int error = injected(Operation::lock)) return failure(error, Operation::lock, path);
  return base_->lockFile(path, mode);
}

// Replaces each modelled file by its durable version, working on the base directly so that no
// fault can interfere.
void FaultyFileSystem::powerCut() {
  std::lock_guard lock(mutex_);
  for (const auto& [path, durable] : durable_) {
    auto there = base_->status(path);
    if (there && there->kind != FileKind::regular) continue;  // not a file this models
    if (there) (void)base_->remove(path);
    if (durable) {
      // A durable name whose content was not synced comes back as an empty file.
      const Inode& inode = inodes_[*durable];
      (void)base_->writeNewFile(path, inode.synced.value_or(std::string()), inode.mode);
    }
  }
  // The three are cleared together because the maps hold indexes into the list. The disk as it now
  // stands becomes the new starting point, while faults, counts and hooks remain.
  durable_.clear();
  current_.clear();
  inodes_.clear();
}

}  // namespace vernalo::testing
