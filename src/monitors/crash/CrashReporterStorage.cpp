/*
 * Applies the limits on custom crash keys and log lines and writes what passes to the key-value
 * store. A single key and a batch go through the same check, which returns a changed copy of the
 * map, so a refused value leaves the stored one as it was. The mutex spans each load, change and
 * write; the static load and store helpers do not take it, so a caller that changes data must hold
 * it already.
 */
#include "monitors/crash/CrashReporterStorage.hpp"

#include <algorithm>
#include <chrono>

#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "json/Utf8.hpp"
#include "monitors/crash/Graphemes.hpp"
#include "platform/dispatch/Clock.hpp"

namespace vernalo {
namespace {

// A time before the epoch gives 0: cast to unsigned it would wrap to a huge number, and log()
// would treat that entry as the newest.
std::uint64_t nowMilliseconds() {
  const auto since = platform::Clock::shared()->now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::pair<std::optional<CrashReporterStorage::KeyMap>, std::optional<std::string>>
CrashReporterStorage::validateAndSetCustomValue(const std::string& value, const std::string& key,
                                                const KeyMap& currentKeys) {
  if (graphemeCount(key) > maxKeyLength) {
    return {std::nullopt, "Custom key length exceeds maximum of " + std::to_string(maxKeyLength) +
                              " characters: " + key};
  }
  if (!currentKeys.contains(key) && currentKeys.size() >= maxCustomKeys) {
    return {std::nullopt,
            "Maximum number of custom keys (" + std::to_string(maxCustomKeys) + ") reached"};
  }
  if (graphemeCount(value) > maxStringValueLength) {
    return {std::nullopt, "String value exceeds maximum length of " +
                              std::to_string(maxStringValueLength) + " characters"};
  }
  KeyMap updated = currentKeys;
  updated[key] = value;
  return {std::move(updated), std::nullopt};
}

CrashReporterStorage::KeyMap CrashReporterStorage::storedKeys() {
  return Storage::get<KeyMap>(StorageKey::customCrashKeys).value_or(KeyMap{});
}

std::vector<CustomLog> CrashReporterStorage::storedLogs() {
  return Storage::get<std::vector<CustomLog>>(StorageKey::crashLogs)
      .value_or(std::vector<CustomLog>{});
}

void CrashReporterStorage::storeKeys(const KeyMap& keys) {
  Storage::set(StorageKey::customCrashKeys, keys);
}

void CrashReporterStorage::setCustomValue(const std::string& value, const std::string& key) {
  std::lock_guard guard(mutex_);
  auto [updated, error] = validateAndSetCustomValue(value, key, storedKeys());
  if (error) {
    lc.error(*error);
    return;
  }
  storeKeys(*updated);
}

void CrashReporterStorage::setCustomKeysAndValues(const KeyMap& keysAndValues) {
  std::lock_guard guard(mutex_);
  KeyMap keys = storedKeys();
  const auto added = std::count_if(keysAndValues.begin(), keysAndValues.end(),
                                   [&](const auto& pair) { return !keys.contains(pair.first); });
  // Counts new keys before any pair is validated, so a pair that would be skipped later still
  // counts. With 60 keys stored, 5 new ones make 65 and nothing is set; 10 pairs of which 6 are
  // already stored make 64 and pass.
  if (keys.size() + static_cast<std::size_t>(added) > maxCustomKeys) {
    lc.error([&] {
      return "Setting these keys would exceed maximum of " + std::to_string(maxCustomKeys) +
             " custom keys";
    });
    return;
  }
  for (const auto& [key, value] : keysAndValues) {
    // Checks against the map grown so far. The total was bounded above, so only a length limit can
    // refuse a pair here.
    auto [updated, error] = validateAndSetCustomValue(value, key, keys);
    if (error) {
      lc.error([&] { return "Skipping key '" + key + "': " + *error; });
      continue;
    }
    keys = std::move(*updated);
  }
  storeKeys(keys);
}

void CrashReporterStorage::log(const std::string& message) {
  // Cut before taking the lock, to keep the text walk out of it. One cluster can hold many code
  // points, so 1024 clusters may still exceed the byte limit tested below.
  std::string cut = graphemePrefix(message, maxStringValueLength);
  std::lock_guard guard(mutex_);
  std::vector<CustomLog> logs = storedLogs();
  // Drops whole groups of equal timestamps: if three of 1000 entries share the oldest time, 997
  // stay. The list is searched, so its order does not matter.
  while (logs.size() >= maxLogCount) {
    const std::uint64_t oldest =
        std::min_element(logs.begin(), logs.end(), [](const CustomLog& a, const CustomLog& b) {
          return a.timestamp < b.timestamp;
        })->timestamp;
    std::erase_if(logs, [&](const CustomLog& entry) { return entry.timestamp <= oldest; });
  }
  // Text that is no valid UTF-8 cannot be stored as a log line.
  if (cut.size() > maxLogSize || !json::isValidUtf8(cut)) return;
  logs.push_back(CustomLog{nowMilliseconds(), std::move(cut)});
  Storage::set(StorageKey::crashLogs, logs);
}

void CrashReporterStorage::clearLogs() {
  std::lock_guard guard(mutex_);
  Storage::set(StorageKey::crashLogs, std::vector<CustomLog>{});
}

}  // namespace vernalo
