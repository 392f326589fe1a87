#pragma once
// User defaults: a property-list dictionary persisted in
// <sandbox>/Library/Preferences/<suite>.plist.
//
// Thread-safe: one lock guards the values; every change is written through at once with an atomic
// file write (mode 0600). What is in the file's place is handled as PropertyListFile.hpp says: a
// damaged file is moved aside to a fresh "<file>.corrupt" name and the defaults start empty; a link
// or other foreign entry is set aside, unopened, to a fresh "<file>.foreign-<n>" name and the next
// change writes a fresh file (only when it cannot be renamed do the defaults live in memory only);
// a file that cannot be read now is kept and read again before the next write. Write failures are
// reported by the setters' results and logged once per cause; the changes they refused stay in
// memory, served for the rest of the process, and every later change writes the whole file again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/PropertyListFile.hpp"

namespace vernalo::platform {

class UserDefaults {
 public:
  // The process's standard defaults for the current Sandbox root (reopened when the root changes);
  // the suite is the main bundle's identifier, else "Vernalo".
  static std::shared_ptr<UserDefaults> standard();

  // Opens (or starts) the defaults kept in `file`.
  explicit UserDefaults(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  std::optional<PropertyValue> object(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;  // only string values
  std::optional<PropertyData> data(std::string_view key) const;   // only data values
  // 0 / 0.0 / false when absent or of another kind (numbers convert between integer and real; a
  // real beyond the integer range reads as the nearest end of it, NaN as 0).
  std::int64_t integer(std::string_view key) const;
  double real(std::string_view key) const;
  bool boolean(std::string_view key) const;
  bool contains(std::string_view key) const;

  // Each returns whether the change reached the file (the in-memory value changes either way).
  bool set(std::string_view key, PropertyValue value);
  bool remove(std::string_view key);

  PropertyDictionary dictionaryRepresentation() const;

  // Removes the temporary copies of the file that writes cut off by a kill left beside it, whatever
  // their age (sweepInterruptedStoreWrites(); opening the defaults does it too); the values stay.
  // Answers how many went. Any thread; waits for a write on its way.
  std::size_t sweepInterruptedWrites();

 private:
  // Writes every value (a file not read yet is read first, never replaced unread).
  bool persistLocked();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  PropertyDictionary values_;
  // False while the file could not be read: values_ then holds only the changes made since, and
  // removedUnread_ the keys removed since.
  bool loaded_ = true;
  std::set<std::string> removedUnread_;
  StoreWriteWarnings warnings_;
};

}  // namespace vernalo::platform
