#pragma once
// File-system helpers of the platform layer. Every method is thread-safe (it holds no state) and
// reports failure as a FileError value, never by throwing.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vernalo::platform {

struct FileError {
  int code = 0;         // errno value (ENOENT …); 0 when no errno applies
  std::string message;  // "<operation> <path>: <strerror>"
};

struct FileAttributes {
  std::uintmax_t size = 0;
  mode_t mode = 0;  // permission bits only (e.g. 0600)
  bool isDirectory = false;
  std::chrono::system_clock::time_point modified;
};

// Mode of files the framework writes: owner-only.
inline constexpr mode_t kOwnerOnlyFileMode = 0600;
inline constexpr mode_t kOwnerOnlyDirectoryMode = 0700;

class FileManager {
 public:
  using Path = std::filesystem::path;

  // Writes `bytes` to `path` atomically: a temporary file in the same folder is written, given
  // `mode` (not subject to the umask), fsync'ed, renamed over `path`, and the folder is fsync'ed.
  // Readers see the old content or the new, never a mix. On failure the old file is untouched and
  // the temporary file removed. The folder must exist.
  static std::expected<void, FileError> writeAtomically(const Path& path, std::string_view bytes,
                                                        mode_t mode = kOwnerOnlyFileMode);
  static std::expected<void, FileError> writeAtomically(const Path& path,
                                                        std::span<const std::uint8_t> bytes,
                                                        mode_t mode = kOwnerOnlyFileMode);

  // The whole content of a regular file.
  static std::expected<std::string, FileError> readFile(const Path& path);

  // Entries of a folder (full paths, sorted by name; "." and ".." left out).
  static std::expected<std::vector<Path>, FileError> contentsOfDirectory(const Path& path);

  // Removes a file or a whole folder tree. Removing what does not exist succeeds.
  static std::expected<void, FileError> removeItem(const Path& path);

  // Creates the folder (and, with `intermediates`, its missing parents, each with `mode`).
  // An existing folder succeeds and keeps its mode unless `enforceMode` is set.
  static std::expected<void, FileError> createDirectory(const Path& path,
                                                        mode_t mode = kOwnerOnlyDirectoryMode,
                                                        bool intermediates = true,
                                                        bool enforceMode = false);

  static std::expected<FileAttributes, FileError> attributes(const Path& path);
  static std::expected<void, FileError> setMode(const Path& path, mode_t mode);
  static bool fileExists(const Path& path);
  static bool isDirectory(const Path& path);
  // Renames within one file system (atomic); replaces an existing file at `to`.
  static std::expected<void, FileError> moveItem(const Path& from, const Path& to);
};

}  // namespace vernalo::platform
