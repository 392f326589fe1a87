#include "platform/foundation/FileSystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/foundation/StandardDescriptors.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/log/HeldSignals.hpp"

namespace vernalo::platform {

FileError FileError::of(int code, FileOperation operation, const char* verb,
                        const std::filesystem::path& path) {
  std::string message = std::string(verb) + " " + path.string() + ": " + std::strerror(code);
  if (code == EFBIG && operation == FileOperation::write) {
    if (const auto limit = FileSystem::fileSizeLimit()) {
      message += " (beyond the process's file-size limit of " + std::to_string(*limit) + " bytes)";
    }
  }
  return FileError{code, operation, path, std::move(message)};
}

FileLock::FileLock(FileLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

void FileLock::release() {
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

namespace {

// The name of the threads that issue a group's syncs beside its caller, as /proc shows them.
constexpr const char* kSyncHelperName = "vernalo.fsync";

// Closes a descriptor on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports close's own failure (a write error may only show here).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

FileKind kindOf(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::regular;
    case DT_DIR:
      return FileKind::directory;
    case DT_LNK:
      return FileKind::symlink;
    default:
      return FileKind::other;
  }
}

// Writes every byte or fails with the write's errno. A write past the process's file-size limit
// raises SIGXFSZ, whose default ends the process: held off this thread, it fails with EFBIG.
bool writeAll(int fd, const char* data, std::size_t size) {
  const HeldSignals held{SIGXFSZ};
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::string> readFile(const Path& path, std::uint64_t maxBytes) override {
    Fd file(
        openOffStandardDescriptors(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return fail(errno, FileOperation::read, "open", path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(errno, FileOperation::read, "stat", path);
    if (S_ISDIR(info.st_mode)) return fail(EISDIR, FileOperation::read, "read", path);
    if (!S_ISREG(info.st_mode)) {
      return std::unexpected(FileError{EINVAL, FileOperation::read, path,
                                       "read " + path.string() + ": not a regular file"});
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > maxBytes) {
      return std::unexpected(FileError{
          EFBIG, FileOperation::read, path,
          "read " + path.string() + ": larger than " + std::to_string(maxBytes) + " bytes"});
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(file.get(), out.data() + done, out.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno, FileOperation::read, "read", path);
      }
      if (n == 0) break;  // shrank since fstat
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
  }

  Result<void> writeNewFile(const Path& path, std::string_view bytes, mode_t mode) override {
    return closed(create(path, bytes, mode, false), path);
  }

  Result<void> writeNewFileForSync(const Path& path, std::string_view bytes, mode_t mode) override {
    return closed(create(path, bytes, mode, true), path);
  }

  Result<void> writeWholeNewFileForSync(const Path& path, std::string_view bytes,
                                        mode_t mode) override {
    const Path folder = path.has_parent_path() ? path.parent_path() : Path(".");
    Fd file(openOffStandardDescriptors(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, mode));
    if (!file.valid()) {
      // No unnamed files on this file system (or an old kernel): the named route. Any other
      // failure is the folder's, and the named route reports it as well.
      return FileSystem::writeWholeNewFileForSync(path, bytes, mode);
    }
    if (auto moded = ensureMode(file.get(), mode, path); !moded) return moded;
    if (!writeAll(file.get(), bytes.data(), bytes.size())) {
      return fail(errno, FileOperation::write, "write", path);
    }
    if (!bytes.empty()) (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // Named through /proc, which needs no privilege (AT_EMPTY_PATH would). linkat() never replaces
    // a name; an unnamed file that is never linked is freed at its close.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.get());
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const int code = errno;
      if (code == EEXIST) return fail(code, FileOperation::link, "link", path);
      // Without /proc the named route still works; a real failure of the folder shows there too.
      (void)file.close();
      return FileSystem::writeWholeNewFileForSync(path, bytes, mode);
    }
    if (file.close() != 0) {
      // Named already, and a close may report a write that failed. A failure told while the name
      // stands would have a caller that retries write (and send) the file twice: the name goes
      // first. Should it not go, the file stays named and the write stands, its sync the judge.
      const int code = errno;
      if (!remove(path)) return {};
      return fail(code, FileOperation::write, "close", path);
    }
    return {};
  }

  std::vector<Result<void>> writeWholeNewFilesForSync(const std::vector<NewFile>& files,
                                                      mode_t mode) override {
    std::vector<Result<void>> results(files.size());
    together(files.size(), [&](std::size_t k) {
      results[k] = writeWholeNewFileForSync(files[k].path, files[k].bytes, mode);
    });
    return results;
  }

  std::vector<Result<void>> writeNewFilesAndSync(const std::vector<NewFile>& files,
                                                 mode_t mode) override {
    std::vector<Result<void>> results(files.size());
    std::vector<std::pair<std::size_t, Fd>> held;
    held.reserve(std::min(files.size(), kMaxFilesHeldOpen));
    // Syncs and closes every file held open: the syncs issued together (syncTogether), each
    // failure reported for its own file.
    auto syncHeld = [&] {
      const std::vector<int> errors = syncTogether(held);
      for (std::size_t k = 0; k < held.size(); ++k) {
        auto& [i, file] = held[k];
        if (errors[k] != 0) {
          results[i] = fail(errors[k], FileOperation::syncFile, "fsync", files[i].path);
        } else if (file.close() != 0) {
          results[i] = fail(errno, FileOperation::syncFile, "close", files[i].path);
        }
      }
      held.clear();
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (held.size() == kMaxFilesHeldOpen) syncHeld();
      auto created = create(files[i].path, files[i].bytes, mode, true);
      if (!created && (created.error().code == EMFILE || created.error().code == ENFILE) &&
          !held.empty()) {
        // Out of descriptors, maybe through those held here: they go first, then once more.
        syncHeld();
        created = create(files[i].path, files[i].bytes, mode, true);
      }
      if (created) {
        held.emplace_back(i, std::move(*created));
      } else {
        results[i] = std::unexpected(std::move(created.error()));
      }
    }
    syncHeld();
    return results;
  }

  std::vector<Result<void>> syncFiles(const std::vector<Path>& paths) override {
    std::vector<Result<void>> results(paths.size());
    for (std::size_t from = 0; from < paths.size(); from += kMaxFilesHeldOpen) {
      const std::size_t to = std::min(paths.size(), from + kMaxFilesHeldOpen);
      std::vector<std::pair<std::size_t, Fd>> held;
      held.reserve(to - from);
      for (std::size_t i = from; i < to; ++i) {
        Fd file(openOffStandardDescriptors(paths[i].c_str(),
                                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.valid()) {
          results[i] = fail(errno, FileOperation::syncFile, "open", paths[i]);
          continue;
        }
        held.emplace_back(i, std::move(file));
      }
      const std::vector<int> errors = syncTogether(held);
      for (std::size_t k = 0; k < held.size(); ++k) {
        if (errors[k] != 0) {
          results[held[k].first] =
              fail(errors[k], FileOperation::syncFile, "fsync", paths[held[k].first]);
        }
      }
    }
    return results;
  }

  Result<void> syncFile(const Path& path) override {
    Fd file(
        openOffStandardDescriptors(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return fail(errno, FileOperation::syncFile, "open", path);
    if (::fsync(file.get()) != 0) return fail(errno, FileOperation::syncFile, "fsync", path);
    return {};
  }

  Result<void> syncFolder(const Path& folder) override {
    Fd dir(openOffStandardDescriptors(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return fail(errno, FileOperation::syncFolder, "open folder", folder);
    if (::fsync(dir.get()) != 0) return fail(errno, FileOperation::syncFolder, "fsync", folder);
    return {};
  }

  Result<void> rename(const Path& from, const Path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return fail(errno, FileOperation::rename, "rename", to);
    }
    return {};
  }

  Result<void> link(const Path& from, const Path& to) override {
    // No AT_SYMLINK_FOLLOW: a final link is linked itself.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
      return fail(errno, FileOperation::link, "link", to);
    }
    return {};
  }

  Result<void> remove(const Path& path) override {
    if (::unlink(path.c_str()) != 0) return fail(errno, FileOperation::remove, "remove", path);
    return {};
  }

  Result<void> removeFolder(const Path& path) override {
    if (::rmdir(path.c_str()) != 0) {
      return fail(errno, FileOperation::remove, "remove folder", path);
    }
    return {};
  }

  Result<void> createFolder(const Path& path, mode_t mode) override {
    if (::mkdir(path.c_str(), mode) != 0) {
      return fail(errno, FileOperation::createFolder, "create folder", path);
    }
    // mkdir() applies the umask; the caller's mode is the contract.
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errno, FileOperation::createFolder, "chmod", path);
    }
    return {};
  }

  Result<std::vector<DirectoryEntry>> list(const Path& folder) override {
    const int fd = openOffStandardDescriptors(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno, FileOperation::list, "list", folder);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int code = errno;
      ::close(fd);
      return fail(code, FileOperation::list, "list", folder);
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      FileKind kind = kindOf(entry->d_type);
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
          kind = kindOf(info.st_mode);
        }
      }
      entries.push_back(DirectoryEntry{std::string(name), kind});
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0) return fail(code, FileOperation::list, "list", folder);
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return entries;
  }

  Result<FileStatus> status(const Path& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return fail(errno, FileOperation::status, "stat", path);
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return FileStatus{kindOf(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                      static_cast<mode_t>(info.st_mode & 07777), modified, info.st_uid};
  }

  Result<void> setMode(const Path& path, mode_t mode) override {
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errno, FileOperation::setMode, "chmod", path);
    }
    return {};
  }

  Result<FileLock> lockFile(const Path& path, mode_t mode) override {
    // The lock file of a live holder is there already and is opened as it is; only a file this
    // call creates gets `mode` (set again past the umask).
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Fd file(openOffStandardDescriptors(path.c_str(), kFlags | O_CREAT | O_EXCL, mode));
    if (file.valid()) {
      if (::fchmod(file.get(), mode) != 0) return fail(errno, FileOperation::lock, "chmod", path);
    } else if (errno == EEXIST) {
      file = Fd(openOffStandardDescriptors(path.c_str(), kFlags));
    }
    if (!file.valid()) return fail(errno, FileOperation::lock, "open", path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(errno, FileOperation::lock, "stat", path);
    if (!S_ISREG(info.st_mode)) {
      return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, FileOperation::lock, "lock", path);
    }
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      return fail(errno, FileOperation::lock, "lock", path);
    }
    FileLock lock(file.get());
    (void)file.release();
    return lock;
  }

 private:
  static std::unexpected<FileError> fail(int code, FileOperation operation, const char* verb,
                                         const Path& path) {
    return std::unexpected(FileError::of(code, operation, verb, path));
  }

  // Runs `each(k)` for every k below `count`, each once: the calling thread and, for every
  // kFilesPerSyncHelper of them, one more thread, each taking the next k not yet taken. For calls
  // that mostly wait on the disk or its journal, so that their waits overlap. Helpers are started
  // here and joined before this returns; at most kHelpersAtOnce of them run at once across every
  // call (a group's writes beside the previous group's syncs), and a call finding none free runs
  // on its own thread alone. A helper that cannot be started leaves its share to the others.
  template <class Each>
  void together(std::size_t count, const Each& each) {
    std::atomic<std::size_t> next{0};
    // What a call threw (out of memory for an error's text), taken to the calling thread once
    // every helper is joined; the others take nothing more.
    std::exception_ptr thrown;
    std::mutex thrownMutex;
    auto work = [&] {
      try {
        for (std::size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) each(k);
      } catch (...) {
        next.store(count);
        const std::lock_guard lock(thrownMutex);
        if (!thrown) thrown = std::current_exception();
      }
    };
    const std::size_t wanted = std::min(kSyncHelpers, count / kFilesPerSyncHelper);
    std::size_t taken = 0;
    for (std::size_t free = helpersFree_.load(); taken < wanted && free > 0;) {
      if (helpersFree_.compare_exchange_weak(free, free - 1)) {
        ++taken;
        free = helpersFree_.load();
      }
    }
    std::vector<std::thread> started;
    started.reserve(taken);
    for (std::size_t h = 0; h < taken; ++h) {
      try {
        started.emplace_back([&work] {
          pthread_setname_np(pthread_self(), kSyncHelperName);
          work();
        });
      } catch (const std::system_error&) {
        break;  // no thread to spare: the others carry its share
      }
    }
    work();
    for (std::thread& helper : started) helper.join();
    helpersFree_.fetch_add(taken);
    if (thrown) std::rethrow_exception(thrown);
  }

  // Helper threads not running now (together()).
  std::atomic<std::size_t> helpersFree_{kHelpersAtOnce};

  // fsync of each held file, issued together (together()), so the journal commits the group
  // about once instead of once per file. The errno of each, in order (0 for success).
  std::vector<int> syncTogether(const std::vector<std::pair<std::size_t, Fd>>& held) {
    std::vector<int> errors(held.size(), 0);
    together(held.size(), [&](std::size_t k) {
      if (::fsync(held[k].second.get()) != 0) errors[k] = errno;
    });
    return errors;
  }

  // Gives a file just created exactly `mode`: open() applied the umask, and the caller's mode is
  // the contract. Most umasks leave an owner-only mode as it was, and a chmod is a change of the
  // file the journal records beside its creation, so it is made only where the mode differs.
  static Result<void> ensureMode(int fd, mode_t mode, const Path& path) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && (info.st_mode & 07777) == mode) return {};
    if (::fchmod(fd, mode) != 0) return fail(errno, FileOperation::write, "chmod", path);
    return {};
  }

  // With `startWriteback`, the written range is handed to the disk before the close without
  // waiting for it: a group synced afterwards finds its blocks allocated and its data on the way,
  // so the first fsync's journal commit covers every file of the group. It is a hint only: an
  // error of the writeback it starts is kept by the kernel for the fsync that follows.
  // Answers the file still open: the caller closes it (closed()) or syncs it first.
  static Result<Fd> create(const Path& path, std::string_view bytes, mode_t mode,
                           bool startWriteback) {
    Fd file(openOffStandardDescriptors(path.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) return fail(errno, FileOperation::write, "create", path);
    if (auto moded = ensureMode(file.get(), mode, path); !moded) {
      return std::unexpected(std::move(moded.error()));
    }
    if (!writeAll(file.get(), bytes.data(), bytes.size())) {
      // The file is this call's own (O_EXCL): a part of the bytes under their name helps no one.
      const int code = errno;
      (void)file.close();
      (void)::unlink(path.c_str());
      return fail(code, FileOperation::write, "write", path);
    }
    if (startWriteback && !bytes.empty()) {
      (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return file;
  }

  // Closes a file create() answered, reporting a failure of the close as the write's.
  static Result<void> closed(Result<Fd> created, const Path& path) {
    if (!created) return std::unexpected(std::move(created.error()));
    if (created->close() != 0) return fail(errno, FileOperation::write, "close", path);
    return {};
  }
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<FileSystem> fileSystem;
};

Installed& installed() {
  static auto* const value = new Installed();  // never destroyed
  return *value;
}

}  // namespace

FileSystem::Result<void> FileSystem::writeAtomically(const Path& path, std::string_view bytes,
                                                     mode_t mode) {
  auto replaced = replaceAllAtomically({Replacement{path, bytes}}, mode);
  if (!replaced.front()) return replaced.front();
  return syncFolder(path.has_parent_path() ? path.parent_path() : Path("."));
}

std::vector<FileSystem::Result<void>> FileSystem::writeNewFilesAndSync(
    const std::vector<NewFile>& files, mode_t mode) {
  std::vector<Result<void>> results(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    results[i] = writeNewFileForSync(files[i].path, files[i].bytes, mode);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (results[i]) results[i] = syncFile(files[i].path);
  }
  return results;
}

FileSystem::Result<void> FileSystem::writeWholeNewFileForSync(const Path& path,
                                                              std::string_view bytes, mode_t mode) {
  const Path temp = temporaryPathFor(path);
  auto written = writeNewFileForSync(temp, bytes, mode);
  if (written) written = link(temp, path);
  // Either way the hidden name goes: on success the file keeps `path`; a failed write leaves
  // nothing else. A removal that fails leaves a name no reader takes for a record.
  (void)remove(temp);
  return written;
}

std::vector<FileSystem::Result<void>> FileSystem::writeWholeNewFilesForSync(
    const std::vector<NewFile>& files, mode_t mode) {
  std::vector<Result<void>> results(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    results[i] = writeWholeNewFileForSync(files[i].path, files[i].bytes, mode);
  }
  return results;
}

std::vector<FileSystem::Result<void>> FileSystem::syncFiles(const std::vector<Path>& paths) {
  std::vector<Result<void>> results(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) results[i] = syncFile(paths[i]);
  return results;
}

std::vector<FileSystem::Result<void>> FileSystem::replaceAllAtomically(
    const std::vector<Replacement>& files, mode_t mode) {
  std::vector<Result<void>> results(files.size());
  std::vector<Path> temps(files.size());
  std::vector<NewFile> written;
  written.reserve(files.size());
  auto discard = [&](std::size_t i, FileError error) {
    (void)remove(temps[i]);
    results[i] = std::unexpected(std::move(error));
  };
  // In phases: a journaling file system commits the content of every file written so far at the
  // first sync, so the later syncs of the group find little left to do.
  for (std::size_t i = 0; i < files.size(); ++i) {
    temps[i] = temporaryPathFor(files[i].path);
    written.push_back(NewFile{temps[i], files[i].bytes});
  }
  auto synced = writeNewFilesAndSync(written, mode);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!synced[i]) discard(i, std::move(synced[i].error()));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!results[i]) continue;
    if (auto renamed = rename(temps[i], files[i].path); !renamed) discard(i, renamed.error());
  }
  return results;
}

FileSystem::Path FileSystem::temporaryPathFor(const Path& path) {
  const Path folder = path.has_parent_path() ? path.parent_path() : Path(".");
  // Hidden, unique and in the same folder, so the rename stays on one file system.
  std::string tempName(1, '.');
  tempName += path.filename().string();
  tempName += '.';
  tempName += Uuid::random().lowercaseString();
  tempName += ".tmp";
  return folder / tempName;
}

bool FileSystem::isInterruptedWriteName(std::string_view name) {
  // "." + a name of at least one character + "." + 36 UUID characters + ".tmp"
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kUuidLength = 36;
  if (name.size() < 1 + 1 + 1 + kUuidLength + kSuffix.size() || name.front() != '.' ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view uuid =
      name.substr(name.size() - kSuffix.size() - kUuidLength, kUuidLength);
  if (name[name.size() - kSuffix.size() - kUuidLength - 1] != '.') return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::size_t FileSystem::sweepInterruptedWrites(const Path& folder,
                                               std::chrono::system_clock::time_point now,
                                               std::string_view ofName, std::chrono::seconds age) {
  std::string prefix;
  if (!ofName.empty()) {
    prefix += '.';
    prefix += ofName;
    prefix += '.';
  }
  auto entries = list(folder);
  if (!entries) return 0;
  std::size_t swept = 0;
  for (const auto& entry : *entries) {
    if (entry.kind != FileKind::regular || !isInterruptedWriteName(entry.name)) continue;
    if (!prefix.empty() && !entry.name.starts_with(prefix)) continue;
    const Path file = folder / entry.name;
    auto measured = status(file);
    if (!measured || measured->kind != FileKind::regular || measured->modified + age > now)
      continue;
    if (remove(file)) ++swept;
  }
  return swept;
}

std::size_t FileSystem::sweepLeftoverWrites(const Path& folder, std::string_view ofName) {
  return sweepInterruptedWrites(folder, std::chrono::system_clock::time_point::max(), ofName,
                                std::chrono::seconds(0));
}

FileSystem::Result<void> FileSystem::createFolders(const Path& path, mode_t mode,
                                                   bool enforceMode) {
  if (path.empty()) {
    return std::unexpected(
        FileError{EINVAL, FileOperation::createFolder, path, "create folder: empty path"});
  }
  auto made = createFolder(path, mode);
  if (!made && made.error().code == ENOENT && path.has_parent_path() &&
      path.parent_path() != path) {
    if (auto parent = createFolders(path.parent_path(), mode, false); !parent) return parent;
    made = createFolder(path, mode);
  }
  if (made) return syncFolder(path.has_parent_path() ? path.parent_path() : Path("."));
  if (made.error().code != EEXIST) return made;
  auto existing = status(path);
  if (!existing) return std::unexpected(existing.error());
  if (existing->kind == FileKind::symlink && !enforceMode) return {};
  if (existing->kind != FileKind::directory && existing->kind != FileKind::symlink) return made;
  if (enforceMode && (existing->kind == FileKind::symlink || existing->mode != mode)) {
    return setMode(path, mode);
  }
  return {};
}

std::optional<std::uint64_t> FileSystem::fileSizeLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<FileError> FileSystem::beyondFileSizeLimit(const Path& path, std::uint64_t bytes) {
  const auto limit = fileSizeLimit();
  if (!limit || bytes <= *limit) return std::nullopt;
  return FileError{EFBIG, FileOperation::write, path,
                   "write " + path.string() + ": " + std::strerror(EFBIG) + " (" +
                       std::to_string(bytes) + " bytes, beyond the process's file-size limit of " +
                       std::to_string(*limit) + " bytes)"};
}

std::shared_ptr<FileSystem> FileSystem::shared() {
  Installed& slot = installed();
  {
    std::lock_guard guard(slot.mutex);
    if (slot.fileSystem) return slot.fileSystem;
  }
  return posix();
}

void FileSystem::install(std::shared_ptr<FileSystem> fileSystem) {
  Installed& slot = installed();
  std::lock_guard guard(slot.mutex);
  slot.fileSystem = std::move(fileSystem);
}

void FileSystem::uninstall() { install(nullptr); }

std::shared_ptr<FileSystem> FileSystem::posix() {
  static auto* const fileSystem =
      new std::shared_ptr<FileSystem>(std::make_shared<PosixFileSystem>());
  return *fileSystem;
}

}  // namespace vernalo::platform
