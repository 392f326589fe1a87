#pragma once
// A named persistent key-value store: one property-list file "<directory>/<name>.plist" whose root
// dictionary keeps each value as data (the caller's JSON bytes) under a string key.
//
// Reads and writes are serialised by the store's lock; every change is written through at once with
// an atomic file write (0600). Reads are served from memory. A file that cannot be parsed is moved
// aside to "<file>.corrupt" (kept for inspection, never silently overwritten) and the store starts
// empty; openError() tells so.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace vernalo::platform {

class KeyValueStore {
 public:
  // Opens the store; the directory is created (0700) when missing.
  KeyValueStore(std::string name, const std::filesystem::path& directory);

  const std::filesystem::path& file() const { return file_; }
  // Why the store started empty although its file existed, or could not make its folder.
  std::optional<std::string> openError() const;

  // Stores `value` under `key`; the result tells whether it reached the file. After a failed write
  // the value is still served from memory and reaches the file with the next successful change.
  std::expected<void, FileError> store(std::string_view key, std::string_view value);
  std::optional<std::string> retrieve(std::string_view key) const;
  std::expected<void, FileError> remove(std::string_view key);
  std::vector<std::string> keys() const;

 private:
  std::expected<void, FileError> persistLocked();

  std::string name_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  PropertyDictionary values_;
  std::optional<std::string> openError_;
};

}  // namespace vernalo::platform
