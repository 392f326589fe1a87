#pragma once
// A file system for tests that fails on demand and can simulate a power cut. It wraps another file
// system (the POSIX one by default) and passes every call through, unless a fault is armed for
// that call's operation.
//
//   auto disk = std::make_shared<FaultyFileSystem>();
//   ScopedFileSystem installed(disk);                            // in force for the test
//   disk->failNth(platform::FileOperation::rename, 2, EIO);     // the second rename from now
//   disk->failAlways(platform::FileOperation::write, ENOSPC);   // a full disk
//   disk->powerCut();                                           // back to what was synced
//
// A failing write leaves the first half of its bytes in the new file, as a full disk would; a
// failing sync makes nothing durable; a failing rename renames nothing.
//
// Power cut: the wrapper remembers, for every file name it saw change, what a power cut would leave
// there. File content becomes durable when the file is synced; a name (created, renamed, removed)
// when its folder is synced. powerCut() puts every such name back to its durable state: a rename
// not followed by a folder sync is undone, a file created since the last folder sync disappears,
// content not synced reverts (a file never synced comes back empty). Files it never saw change,
// and folders, are taken as durable. Afterwards everything on disk counts as durable again.
//
// Thread-safe: one lock serialises every call.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.hpp"

namespace vernalo::testing {

class FaultyFileSystem final : public platform::FileSystem {
 public:
  using Operation = platform::FileOperation;

  explicit FaultyFileSystem(std::shared_ptr<FileSystem> base = FileSystem::posix());

  // The `nth` call of `operation` from now (1 = the next one) fails with errno `error`.
  void failNth(Operation operation, int nth, int error);
  // Every call of `operation` fails with errno `error` until clearFaults().
  void failAlways(Operation operation, int error);
  void clearFaults();
  // Calls of `operation` so far, failed ones included.
  int calls(Operation operation) const;

  void powerCut();

  // Runs `hook` at the start of every writeNewFile, outside the wrapper's lock: a slow disk (a
  // delay), or writes held until the test lets them go. Empty: none.
  void beforeEachWrite(std::function<void()> hook);
  // Runs `hook` with the path at the end of every writeNewFile, outside the wrapper's lock, with
  // whether it failed (a failed write has left half its bytes there): a test looks at the disk as a
  // kill right after that write would leave it. Empty: none.
  void afterEachWrite(std::function<void(const Path&, bool failed)> hook);
  // Runs `hook` with the operation and the path at the start of every syncFile and syncFolder,
  // outside the wrapper's lock: a test cuts the power at a given sync. Empty: none.
  void beforeEachSync(std::function<void(Operation, const Path&)> hook);
  // Runs `hook` with the path at the start of every readFile, outside the wrapper's lock: a test
  // acts at the moment a given file is read. Empty: none.
  void beforeEachRead(std::function<void(const Path&)> hook);

  Result<std::string> readFile(const Path& path, std::uint64_t maxBytes) override;
  Result<void> writeNewFile(const Path& path, std::string_view bytes, mode_t mode) override;
  Result<void> syncFile(const Path& path) override;
  Result<void> syncFolder(const Path& folder) override;
  Result<void> rename(const Path& from, const Path& to) override;
  Result<void> link(const Path& from, const Path& to) override;
  Result<void> remove(const Path& path) override;
  Result<void> removeFolder(const Path& path) override;
  Result<void> createFolder(const Path& path, mode_t mode) override;
  Result<std::vector<platform::DirectoryEntry>> list(const Path& folder) override;
  Result<platform::FileStatus> status(const Path& path) override;
  Result<void> setMode(const Path& path, mode_t mode) override;
  // A lock file is not content a power cut reverts: passed through, faults aside.
  Result<platform::FileLock> lockFile(const Path& path, mode_t mode) override;

 private:
  struct Fault {
    int countdown = 0;  // fails when it reaches 0; -1: every call
    int error = 0;
  };
  // A file's content as a power cut would leave it; none: never synced (comes back empty).
  struct Inode {
    std::optional<std::string> synced;
    mode_t mode = 0;
  };

  // Counts the call and tells the errno to fail it with, or 0.
  int injected(Operation operation);
  // Starts watching `path` (a snapshot of what is there now counts as durable).
  void watch(const Path& path);
  static Path key(const Path& path);

  const std::shared_ptr<FileSystem> base_;
  mutable std::mutex mutex_;
  std::map<Operation, std::vector<Fault>> faults_;
  std::map<Operation, int> calls_;
  std::shared_ptr<const std::function<void()>> beforeWrite_;
  std::shared_ptr<const std::function<void(const Path&, bool)>> afterWrite_;
  std::shared_ptr<const std::function<void(const Path&)>> beforeRead_;
  std::shared_ptr<const std::function<void(Operation, const Path&)>> beforeSync_;
  // Runs the sync hook, if any, outside the lock.
  void syncHook(Operation operation, const Path& path);
  std::vector<Inode> inodes_;
  // Watched names: the inode there now (absent: nothing), and the one a power cut leaves there.
  std::map<Path, std::size_t> current_;
  std::map<Path, std::optional<std::size_t>> durable_;
};

// Installs a file system for the life of the object, then restores the one in force before.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(std::shared_ptr<platform::FileSystem> fileSystem)
      : previous_(platform::FileSystem::shared()) {
    platform::FileSystem::install(std::move(fileSystem));
  }
  ~ScopedFileSystem() { platform::FileSystem::install(previous_); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  std::shared_ptr<platform::FileSystem> previous_;
};

}  // namespace vernalo::testing
