/*
 * Wraps POSIX calls and std::filesystem operations so that failures come back as a FileError
 * holding an errno value and a readable message. Descriptors are owned by a small scope guard, so
 * an early return still closes them. Writing goes through a hidden sibling file that takes the
 * target's name only once its content is synced, while reading and attribute queries work directly
 * on the given path. Calls share no state, so the file system itself is the only thing concurrent
 * callers can affect for each other.
 */
#include "platform/foundation/FileManager.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/foundation/Uuid.hpp"

namespace vernalo::platform {

namespace {

namespace fs = std::filesystem;

FileError errnoError(const char* operation, const fs::path& path, int code) {
  return FileError{code, std::string(operation) + " " + path.string() + ": " + std::strerror(code)};
}

// Closes a descriptor on scope exit.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor over and leaves -1 behind, so the destructor will not close a number that
  // may already belong to another open file.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write() may accept fewer bytes than asked: if 4 of 10 are taken, the next round starts at
    // offset 4 with 6 left.
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<void, FileError> FileManager::writeAtomically(const Path& path,
                                                            std::string_view bytes, mode_t mode) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Hidden, unique and in the same folder, so the rename stays on one file system.
  const fs::path temp =
      folder / ("." + path.filename().string() + "." + Uuid::random().lowercaseString() + ".tmp");
  // O_EXCL makes an existing file or link of that name an error instead of something to write
  // into.
  Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
  if (file.fd < 0) return std::unexpected(errnoError("create", temp, errno));
  auto fail = [&](const char* operation) {
    // errno is saved first because close() and unlink() may overwrite it.
    int code = errno;
    ::close(file.release());
    ::unlink(temp.c_str());
    return std::unexpected(errnoError(operation, path, code));
  };
  // open() applies the umask; the caller's mode is the contract.
  if (::fchmod(file.fd, mode) != 0) return fail("chmod");
  if (!writeAll(file.fd, bytes.data(), bytes.size())) return fail("write");
  // Must come before the rename, or a crash could leave the final name on content that never
  // reached the disk.
  if (::fsync(file.fd) != 0) return fail("fsync");
  // Closed by hand because a late write error may only show here, and the destructor would drop
  // it.
  if (::close(file.release()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errnoError("close", path, code));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errnoError("rename", path, code));
  }
  // Make the rename itself durable; a failure here does not undo the write.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

std::expected<void, FileError> FileManager::writeAtomically(const Path& path,
                                                            std::span<const std::uint8_t> bytes,
                                                            mode_t mode) {
  // The view carries its length, so zero bytes in the data do not end the write early.
  return writeAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

std::expected<std::string, FileError> FileManager::readFile(const Path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(errnoError("open", path, errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(errnoError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(errnoError("read", path, EISDIR));
  std::string out;
  // The size is only a hint: the loop reads until end of file, so a file that grows meanwhile is
  // still read on.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::vector<FileManager::Path>, FileError> FileManager::contentsOfDirectory(
    const Path& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return std::unexpected(errnoError("list", path, ec.value()));
  std::vector<Path> out;
  for (const auto& entry : it) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<void, FileError> FileManager::removeItem(const Path& path) {
  std::error_code ec;
  // A symbolic link is removed itself; its target stays.
  fs::remove_all(path, ec);
  if (ec) return std::unexpected(errnoError("remove", path, ec.value()));
  return {};
}

std::expected<void, FileError> FileManager::createDirectory(const Path& path, mode_t mode,
                                                            bool intermediates, bool enforceMode) {
  if (path.empty()) return std::unexpected(FileError{EINVAL, "create folder: empty path"});
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return std::unexpected(errnoError("create folder", path, EEXIST));
    // The mask strips the file type bits: 040755 becomes 0755, which differs from 0700 and leads
    // to a chmod.
    if (enforceMode && (st.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0) {
      return std::unexpected(errnoError("chmod", path, errno));
    }
    return {};
  }
  // Recursion stops at the first ancestor that exists. With only /a present, /a/b/c first makes
  // /a/b, then c. Parents are passed enforceMode false, so existing ones keep their mode.
  if (intermediates && path.has_parent_path() && path.parent_path() != path) {
    auto parent = createDirectory(path.parent_path(), mode, true, false);
    if (!parent) return parent;
  }
  // EEXIST is tolerated because another process may create the folder between the stat and this
  // call.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected(errnoError("create folder", path, errno));
  }
  // mkdir applies the umask; the caller's mode is the contract.
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(errnoError("chmod", path, errno));
  return {};
}

std::expected<FileAttributes, FileError> FileManager::attributes(const Path& path) {
  struct stat st {};
  // stat() follows symbolic links, so the values describe the target, and a dangling link fails
  // with ENOENT.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errnoError("stat", path, errno));
  FileAttributes out;
  out.size = static_cast<std::uintmax_t>(st.st_size);
  out.mode = st.st_mode & 07777;
  out.isDirectory = S_ISDIR(st.st_mode);
  out.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return out;
}

std::expected<void, FileError> FileManager::setMode(const Path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(errnoError("chmod", path, errno));
  return {};
}

bool FileManager::fileExists(const Path& path) {
  struct stat st {};
  // Any stat failure gives false, including a dangling link or a parent folder that may not be
  // searched.
  return ::stat(path.c_str(), &st) == 0;
}

bool FileManager::isDirectory(const Path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, FileError> FileManager::moveItem(const Path& from, const Path& to) {
  // Between file systems rename() fails with EXDEV; there is no fallback to copying.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(errnoError("move", from, errno));
  }
  return {};
}

}  // namespace vernalo::platform
