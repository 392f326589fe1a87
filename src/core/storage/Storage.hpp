#pragma once
// The framework's persistent key-value store: "vernalo-storage" in the app's Documents folder, a
// fixed key set, each value JSON data. The store serialises its own reads and writes; Storage adds
// no lock. A write the disk refuses is reported as false; the value is still served from memory for
// the rest of the process (the store logs the refusal once per cause, never with the value).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/Json.hpp"
#include "platform/storage/KeyValueStore.hpp"

namespace vernalo {

enum class StorageKey {
  apiBaseUrl,              // String
  sessionId,               // String; written only through SessionIdWrites
  appAccessKey,            // never given a value
  lastStartDate,           // never given a value
  restartAfter,            // never given a value
  lastAPIRequestHash,      // never given a value
  lastKnownSdkSettings,    // SdkSettings
  pushToken,               // String
  lastKnownLocation,       // Location
  trackedGeofences,        // never given a value
  defaultEventParameters,  // map String → Value
  customCrashKeys,         // map String → String
  crashLogs,               // list of CustomLog
  lastBatchUploadTime,     // Double, seconds since 1970
};

inline constexpr int kStorageKeyCount = 14;
inline constexpr const char* kStorageName = "vernalo-storage";

// "tremok_apiBaseUrl" …
const char* rawValue(StorageKey key);
// Exactly the fourteen raw values; nothing for any other text.
std::optional<StorageKey> storageKeyFromRawValue(std::string_view raw);

class Storage {
 public:
  // The store of the current Sandbox's Documents folder, made on first use (and made again when a
  // test installs another Sandbox root).
  static std::shared_ptr<platform::KeyValueStore> storage();
  static std::filesystem::path containerUrl();

  // JSON-level access. store() returns whether the value reached the file.
  static bool store(StorageKey key, const json::Json& value);
  // Nothing when absent or when the stored bytes are not JSON (logged).
  static std::optional<json::Json> retrieve(StorageKey key);
  static bool remove(StorageKey key);
  static void storeDeferred(StorageKey key, const json::Json& value);

  // Typed access: T with toJson()/fromJson() (wire models), or bool, int, int64_t, double,
  // std::string, json::Json. A stored value that does not decode as T reads as nothing (logged).
  template <class T>
  static std::optional<T> get(StorageKey key);
  template <class T>
  static bool set(StorageKey key, const T& value);
  // Nothing removes the key.
  template <class T>
  static bool set(StorageKey key, const std::optional<T>& value) {
    return value ? set(key, *value) : remove(key);
  }
  // Sets the value in memory only (read back at once); it reaches the file with the next write of
  // the store or flush(). For values written often whose latest change a crash may lose at no
  // cost to any event (the time of the last upload). Never touches the disk.
  template <class T>
  static void setDeferred(StorageKey key, const T& value) {
    storeDeferred(key, json::encodeValue(value));
  }
  // Writes the values set with setDeferred() that have not reached the file yet, in the store
  // opened last (never opens one); true when the file holds them all (also when there were none).
  // Blocks on the file write.
  static bool flush();

  // Session ids are written through SessionIdWrites, which tells screen recording and the crash
  // reporter. Convenience for readers: the stored session id, if any.
  static std::optional<std::string> sessionId() { return get<std::string>(StorageKey::sessionId); }

 private:
  static void logDecodeFailure(StorageKey key, const std::string& why);
};

// ---- template definitions ----

template <class T>
std::optional<T> Storage::get(StorageKey key) {
  auto value = retrieve(key);
  if (!value) return std::nullopt;
  auto decoded = json::decode<T>(*value, "");
  if (!decoded) {
    logDecodeFailure(key, decoded.error().describe());
    return std::nullopt;
  }
  return std::optional<T>(std::move(*decoded));
}

template <class T>
bool Storage::set(StorageKey key, const T& value) {
  return store(key, json::encodeValue(value));
}

}  // namespace vernalo
