#pragma once
// The app's custom crash keys and logs, kept in the key-value store ("tremok_customCrashKeys", a
// map of strings; "tremok_crashLogs", a list of CustomLog) so that they outlive the crash and go
// with every report sent later. Every operation reads the stored value, changes it and writes it
// back under the storage's lock, which the crash reporter shares for its own writes of the same two
// keys, so concurrent callers never lose each other's changes.
//
// Lengths of keys, values and messages are counted in grapheme clusters; only the byte bound of a
// log message counts UTF-8 bytes. A refused value is logged on `lc` (level 4) and never reaches
// the store. All operations run on the caller's thread; any thread.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/ErrorReport.hpp"

namespace vernalo {

class CrashReporterStorage {
 public:
  using KeyMap = std::map<std::string, std::string>;

  static constexpr std::size_t maxCustomKeys = 64;
  static constexpr std::size_t maxKeyLength = 64;
  static constexpr std::size_t maxStringValueLength = 1024;
  static constexpr std::size_t maxLogCount = 1000;
  static constexpr std::size_t maxLogSize = 65536;

  // The process's one instance is made by the composition root and lent to its crash reporter and
  // the facade's health calls: its lock serialises their writes, so a second instance over the
  // same store would not.

  // `currentKeys` with `key` set to `value`, or the error text of the first limit broken: key
  // length, then the key count (a present key may always be overwritten), then value length.
  // Exactly one of the two is present. Pure.
  static std::pair<std::optional<KeyMap>, std::optional<std::string>> validateAndSetCustomValue(
      const std::string& value, const std::string& key, const KeyMap& currentKeys);

  void setCustomValue(const std::string& value, const std::string& key);
  // All or nothing on the key count, then pair by pair: an invalid pair is skipped with a log line.
  void setCustomKeysAndValues(const KeyMap& keysAndValues);
  // Appends one entry stamped with the current time; the message cut to 1024 clusters, ignored
  // when still over 65536 bytes. At 1000 entries the entries sharing the oldest time go first.
  void log(const std::string& message);
  // Stores the empty log list (the facade's clearing, and every deletion of a stored report).
  void clearLogs();

  // What is stored; the empty map or list when nothing readable is.
  static KeyMap storedKeys();
  static std::vector<CustomLog> storedLogs();
  static void storeKeys(const KeyMap& keys);

  // Held around every read-change-write of the two keys, also by the crash reporter.
  std::mutex& lock() { return mutex_; }

 private:
  std::mutex mutex_;
};

}  // namespace vernalo
