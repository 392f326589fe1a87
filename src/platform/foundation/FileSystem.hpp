#pragma once
// The file system as a seam. Everything the SDK keeps on disk (the event queue, the key-value and
// secure stores, user defaults, bundle facts) reaches files through `FileSystem::shared()`, so a
// test that installs a wrapper decides which call fails, with which errno, and what a power cut
// takes away.
//
// An implementation provides the primitives; the composed operations (atomic write, folder
// creation) are the same for every implementation, so a wrapper sees each of their steps. Every
// method may be called from any thread; the POSIX file system holds no state of its own. Failure is
// a FileError value (errno, the operation, the path), never an exception.
//
// File-size limit: every write of bytes holds SIGXFSZ off the writing thread (HeldSignals), so a
// file that would pass the process's file-size limit (RLIMIT_FSIZE, set by `ulimit -f` or a
// service manager) fails with EFBIG, operation write, with a message naming the limit, instead of
// ending the host; the host's disposition of SIGXFSZ is never touched, and a SIGXFSZ it had pending
// stays pending. Such a failure leaves nothing half-written behind (see each write below).
//
// Durability: a primitive makes nothing durable by itself. File content is durable once
// syncFile() of that file returned; a name (created, renamed or removed) is durable once
// syncFolder() of its folder returned. After a power cut anything else may be lost: a rename not
// followed by a folder sync may be undone, content not synced may revert. A name may also outlive
// its content: a journaling file system may commit a folder's change with any later sync of
// another file, so a new file whose name was not made durable may still come back, empty or torn.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vernalo::platform {

// Mode of files the framework writes: owner-only.
inline constexpr mode_t kOwnerOnlyFileMode = 0600;
inline constexpr mode_t kOwnerOnlyDirectoryMode = 0700;

// The primitives of a FileSystem. A FileError names the one that failed; the fault-injecting
// wrapper of the tests selects its faults by them.
enum class FileOperation {
  read,
  write,
  syncFile,
  syncFolder,
  rename,
  link,
  remove,
  createFolder,
  list,
  status,
  setMode,
  lock,
};

struct FileError {
  int code = 0;  // errno value (ENOENT, ENOSPC …); 0 when no errno applies
  FileOperation operation = FileOperation::read;
  std::filesystem::path path;  // what the operation was about
  std::string message;         // "<verb> <path>: <reason>"; never file content

  // An error whose message is "<verb> <path>: <strerror(code)>"; a write (operation write) that
  // failed with EFBIG under a file-size limit adds " (beyond the process's file-size limit of <n>
  // bytes)".
  static FileError of(int code, FileOperation operation, const char* verb,
                      const std::filesystem::path& path);
  bool operator==(const FileError&) const = default;
};

enum class FileKind { regular, directory, symlink, other };

// What lstat says of a path: a link is described, never followed.
struct FileStatus {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;  // bytes (of a link: the length of its target text)
  mode_t mode = 0;         // permission bits only (e.g. 0600)
  std::chrono::system_clock::time_point modified{};  // last change of the content
  uid_t owner = 0;                                   // the owning user (of a link: the link's)
};

struct DirectoryEntry {
  std::string name;  // a name in the folder ("." and ".." are never listed)
  FileKind kind = FileKind::other;
  bool operator==(const DirectoryEntry&) const = default;
};

// An exclusive advisory lock on a file (flock), held from lockFile() until the object is released
// or destroyed: then the descriptor that holds it is closed and the kernel drops the lock. The
// kernel drops it too when the holding process ends, however it ends (a kill -9 included), which
// is what lets one process tell whether another that locked a file is still alive. A child forked
// while the lock is held shares it until both have closed the descriptor; a program started with
// exec never inherits it (close-on-exec). Move-only; not thread-safe itself (one owner).
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int descriptor) : descriptor_(descriptor) {}
  ~FileLock() { release(); }
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return descriptor_ >= 0; }
  // The locked file's descriptor (above 2), -1 when none is held.
  int descriptor() const { return descriptor_; }
  // Drops the lock now (closes the descriptor); nothing when none is held.
  void release();

 private:
  int descriptor_ = -1;
};

class FileSystem {
 public:
  using Path = std::filesystem::path;
  template <class T>
  using Result = std::expected<T, FileError>;

  virtual ~FileSystem() = default;

  // ---- primitives ----

  // The content of the regular file at `path`. The file is opened without following a final link
  // and without blocking (a link fails with ELOOP, a FIFO does not hang); fstat of the open file
  // must say regular file (else EISDIR for a folder, EINVAL for anything else) of at most
  // `maxBytes` (else EFBIG). At most the size fstat gave is read. Operation: read.
  virtual Result<std::string> readFile(const Path& path, std::uint64_t maxBytes) = 0;

  // Creates `path`, which must not exist (EEXIST; a link in its place is not followed), with
  // exactly `mode` (whatever the umask), and writes `bytes` into it. Nothing is durable yet. On
  // failure a partly written file may be left behind: the caller removes it (the POSIX file system
  // removes a file it created whose bytes it could not all write, a wrapper may not). Operation:
  // write.
  virtual Result<void> writeNewFile(const Path& path, std::string_view bytes, mode_t mode) = 0;

  // writeNewFile() for a file that syncFile() will make durable soon, beside others: the content
  // may start on its way to the disk now, without waiting, so that syncing a group of such files
  // one after another finds their blocks placed and pays about one journal commit for the lot.
  // Nothing more is durable than after writeNewFile(): only syncFile() makes the content durable,
  // and a failure to write back is reported by it. By default exactly writeNewFile() (a wrapper
  // that does not override it sees that call). Operation: write.
  virtual Result<void> writeNewFileForSync(const Path& path, std::string_view bytes, mode_t mode) {
    return writeNewFile(path, bytes, mode);
  }

  // writeNewFileForSync() whole or not at all: `path` names the file only once every byte is in
  // it, so a process killed meanwhile leaves no name, or at most a hidden temporary one that
  // isInterruptedWriteName() knows. A file at `path` is never replaced (EEXIST, operation link).
  // Durable as after writeNewFileForSync(): the content after syncFile(), the name after
  // syncFolder() (before that a power cut may take the name, or leave it with the file empty). A
  // failure leaves nothing behind (but a temporary name whose removal failed), and none is told
  // while `path` names the file, so a caller that retries never holds the file twice: a failure
  // once the file is named (its close, which may tell of a failed write) removes that name first;
  // should the name not go, the file stays named and the write succeeds, its sync the judge. By
  // default the file is written under temporaryPathFor(path), linked to `path` and its temporary
  // name removed, through those primitives (a wrapper that does not override this sees those
  // calls); the POSIX file system writes an unnamed file in the folder (O_TMPFILE) and names it
  // with one linkat(), one directory change instead of three, falling back to the default where
  // the file system or /proc offers no such file. Operation: write or link.
  virtual Result<void> writeWholeNewFileForSync(const Path& path, std::string_view bytes,
                                                mode_t mode);

  // A new file's path and content (writeNewFilesAndSync(), writeWholeNewFilesForSync()).
  struct NewFile {
    Path path;
    std::string_view bytes;
  };

  // writeWholeNewFileForSync() of each file; the result of each, in order. By default exactly
  // those calls, in order (a wrapper that does not override this sees them); the POSIX file system
  // issues them together, as writeNewFilesAndSync() issues its syncs (the calling thread and the
  // helper threads free, each writing the next file not yet taken): a new file's creation waits on
  // the file system's journal while other files' syncs commit it, and issued together those waits
  // overlap. Which of them is named first is not fixed.
  virtual std::vector<Result<void>> writeWholeNewFilesForSync(const std::vector<NewFile>& files,
                                                              mode_t mode);

  // Creates each file as writeNewFileForSync() does, then makes the content of each one written
  // durable as syncFile() does: every file of the list is written before the first is synced, so
  // the group pays about one journal commit. The result of each, in order; a failure names its
  // step (operation write or syncFile), and a file that failed may be left behind for the caller to
  // remove. By default exactly those two calls per file, in that order (a wrapper that does not
  // override this sees them); the POSIX file system keeps each file open from its write to its
  // sync instead of opening it again, holding at most kMaxFilesHeldOpen at once (a longer list
  // goes in rounds of that many), and issues the syncs of the files it holds together: the calling
  // thread and, for every kFilesPerSyncHelper files, one more thread (started for the call and
  // joined before it returns; at most kSyncHelpers for one call and kHelpersAtOnce at once across
  // the file system's calls, a call finding none free syncing alone) each sync the next file not
  // yet taken. Syncs in flight together share the journal's commits: on ext4 a group of 256 small
  // new files becomes durable 3 to 10 times sooner than with its syncs one after another, and as
  // soon as with one syncfs() of the whole file system, which besides would wait for every other
  // writer's dirty data there and tell no file's own failure.
  virtual std::vector<Result<void>> writeNewFilesAndSync(const std::vector<NewFile>& files,
                                                         mode_t mode);
  static constexpr std::size_t kMaxFilesHeldOpen = 256;
  static constexpr std::size_t kSyncHelpers = 3;
  // One more than one call takes, so that a group's writes always find a helper beside the
  // previous group's syncs.
  static constexpr std::size_t kHelpersAtOnce = kSyncHelpers + 1;
  static constexpr std::size_t kFilesPerSyncHelper = 16;

  // Makes the content of the file at `path` durable (fsync; a final link is not followed).
  // Operation: syncFile.
  virtual Result<void> syncFile(const Path& path) = 0;

  // Makes the content of each file durable as syncFile() does, for files written earlier with
  // writeNewFileForSync() and closed: their syncs are issued together as writeNewFilesAndSync()
  // issues them, so the group pays about one journal commit. The result of each, in order (a file
  // gone meanwhile fails with ENOENT). By default exactly syncFile() of each, in order (a wrapper
  // that does not override this sees those calls); the POSIX file system opens each again, at most
  // kMaxFilesHeldOpen at once.
  virtual std::vector<Result<void>> syncFiles(const std::vector<Path>& paths);

  // Makes the names in `folder` durable: files created, renamed or removed in it survive a power
  // cut once this returned (fsync of the folder). Operation: syncFolder.
  virtual Result<void> syncFolder(const Path& folder) = 0;

  // Renames `from` to `to` atomically within one file system, replacing a file at `to`. Durable
  // only after syncFolder() of the folder (both folders when they differ). Operation: rename.
  virtual Result<void> rename(const Path& from, const Path& to) = 0;

  // Gives the file at `from` a second name `to` in the same file system (a hard link): both names
  // reach one file until one is removed, and removing a name whose file keeps another frees
  // nothing, so it costs about what a rename costs (a file's blocks are freed with its last name).
  // Nothing may be at `to` (EEXIST); a folder is never linked (EPERM); a link at `from` is linked
  // itself, never followed. Durable only after syncFolder() of `to`'s folder. Operation: link.
  virtual Result<void> link(const Path& from, const Path& to) = 0;

  // Removes the file or link at `path` (never what a link points to). A folder is not removed
  // (EISDIR); a missing path fails with ENOENT. Durable after syncFolder(). Operation: remove.
  virtual Result<void> remove(const Path& path) = 0;

  // Removes the empty folder `path` (rmdir): a folder that still holds entries fails (ENOTEMPTY),
  // a link in its place is not followed (ENOTDIR). Durable after syncFolder() of the parent.
  // Operation: remove.
  virtual Result<void> removeFolder(const Path& path) = 0;

  // Creates the folder `path` with exactly `mode` (whatever the umask); its parent must exist
  // (else ENOENT) and nothing may be at `path` (else EEXIST). Durable after syncFolder() of the
  // parent. Operation: createFolder.
  virtual Result<void> createFolder(const Path& path, mode_t mode) = 0;

  // The entries of `folder`, sorted by name, each with its kind as lstat gives it (a link is
  // listed as a link, never followed). Operation: list.
  virtual Result<std::vector<DirectoryEntry>> list(const Path& folder) = 0;

  // Kind, size and mode of `path` without following a final link (ENOENT when nothing is there).
  // Operation: status.
  virtual Result<FileStatus> status(const Path& path) = 0;

  // Sets the permission bits of the file or folder at `path`. A final link is never followed: a
  // link in that place fails and its target keeps its mode. Operation: setMode.
  virtual Result<void> setMode(const Path& path, mode_t mode) = 0;

  // Takes an exclusive lock on the regular file at `path` without waiting, creating the file with
  // exactly `mode` when nothing is there. The file is opened without following a final link (a
  // link fails with ELOOP) and without blocking, close-on-exec, above descriptor 2; something other
  // than a regular file fails with EINVAL (a folder: EISDIR). Another holder of the lock (another
  // process, or this one through another lockFile() of the same file) fails it with EWOULDBLOCK and
  // nothing is created or changed. Whether a failure says anything of the holder is the caller's:
  // EWOULDBLOCK alone says "held". Operation: lock.
  virtual Result<FileLock> lockFile(const Path& path, mode_t mode) = 0;

  // ---- composed from the primitives ----

  // Replaces the content of `path` with `bytes`, durably and atomically: a hidden temporary file
  // in the same folder is written with `mode`, synced, renamed over `path`, and the folder synced.
  // Readers see the old content or the new, never a mix. The folder must exist.
  //
  // Failure before the rename (write, syncFile, rename): `path` is untouched and the temporary
  // file removed. Failure of the final folder sync (operation syncFolder): the new content is in
  // place but may not survive a power cut, so the caller must not count the write as durable.
  Result<void> writeAtomically(const Path& path, std::string_view bytes, mode_t mode);

  // Several such writes without the final folder sync, for a caller that then makes their names
  // durable with one syncFolder(): each file's content is durable and readers see its old content
  // or the new, but a new name may be undone by a power cut until that sync returned. Done in
  // phases (every temporary file written and synced with writeNewFilesAndSync(), then each
  // renamed), so a journaling file system pays about one commit for the lot. The result of each
  // file, in order: on failure that path is untouched and its temporary file removed; the others go
  // on.
  struct Replacement {
    Path path;
    std::string_view bytes;
  };
  std::vector<Result<void>> replaceAllAtomically(const std::vector<Replacement>& files,
                                                 mode_t mode);

  // Makes `path` a folder, creating missing parents first, each new folder with `mode` and its
  // name made durable (the parent synced). An existing folder (or a link in its place) succeeds
  // and keeps its mode, unless `enforceMode` is set: then its mode is set to `mode`, which fails
  // for a link. Something else at `path` fails with EEXIST.
  Result<void> createFolders(const Path& path, mode_t mode = kOwnerOnlyDirectoryMode,
                             bool enforceMode = false);

  // A fresh hidden temporary name for a new content of `path`, in the same folder (so a rename
  // stays on one file system): "." + its name + "." + a random lower-case UUID + ".tmp", the name
  // writeAtomically() writes under and isInterruptedWriteName() knows. Pure but for the random
  // part; any thread.
  static Path temporaryPathFor(const Path& path);

  // Whether `name` is the temporary file of a `writeAtomically` of another file in its folder:
  // "." + that file's name + "." + a lower-case UUID + ".tmp". Pure.
  static bool isInterruptedWriteName(std::string_view name);
  // Removes from `folder` the temporary files that writes interrupted by a crash left behind: our
  // naming only, regular files only (never a link), last changed more than `age` before `now`, so
  // a write in progress elsewhere keeps its file. With `ofName`, only the temporary files of that
  // one file (for a folder we share with others). Answers how many went; an entry that cannot be
  // measured or removed stays. Runs on the caller's thread.
  std::size_t sweepInterruptedWrites(const Path& folder, std::chrono::system_clock::time_point now,
                                     std::string_view ofName = {},
                                     std::chrono::seconds age = std::chrono::minutes(1));
  // sweepInterruptedWrites() whatever the files' age, for the one writer of the folder (of the
  // file `ofName` in it, when given) at a moment none of its writes is on its way, such as its
  // first load: one process serves an app's folders, and a writer that serialises its own writes
  // then knows every temporary file of its naming to be left by a write that will never finish.
  // Answers how many went. Runs on the caller's thread.
  std::size_t sweepLeftoverWrites(const Path& folder, std::string_view ofName = {});

  // The process's file-size limit in bytes (the soft RLIMIT_FSIZE, read now), none when unlimited.
  // No file may grow past it: a write beyond it fails with EFBIG. Any thread.
  static std::optional<std::uint64_t> fileSizeLimit();
  // The error a write of a file of `bytes` bytes at `path` meets under the process's file-size
  // limit (EFBIG, operation write, its message naming the limit and `bytes`), or none where it
  // fits, so that a caller refuses such a file before it gives anything up for it. Any thread.
  static std::optional<FileError> beyondFileSizeLimit(const Path& path, std::uint64_t bytes);

  // ---- the file system in force ----

  // The installed file system, else the POSIX one. Any thread.
  static std::shared_ptr<FileSystem> shared();
  // Makes `fileSystem` the one in force (tests). A null pointer is the same as uninstall().
  static void install(std::shared_ptr<FileSystem> fileSystem);
  // Restores the POSIX file system.
  static void uninstall();
  // The process-wide POSIX file system (what a wrapper wraps). Never destroyed.
  static std::shared_ptr<FileSystem> posix();
};

}  // namespace vernalo::platform
