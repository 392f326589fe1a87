/*
 * Keeps JSON values under a fixed set of keys in one key-value store shared by the process. A
 * write encodes the value to bytes and hands them to the store that storage() finds or opens; a
 * read takes the bytes back and parses them. The shared mutex covers only finding, opening and
 * replacing that store, not the reads and writes made through it.
 */
#include "core/storage/Storage.hpp"

#include <array>
#include <mutex>

#include "core/log/SdkLogger.hpp"
#include "platform/foundation/Sandbox.hpp"

namespace vernalo {

namespace {

// Indexed by the StorageKey's number, so the rows must keep the enumeration's order. These are the
// keys on disk: changing one leaves the value stored under the old text unread.
constexpr std::array<const char*, kStorageKeyCount> kRawValues = {
    "tremok_apiBaseUrl",
    "tremok_sessionId",
    "tremok_appAccessKey",
    "tremok_lastStartDate",
    "tremok_restartAfter",
    "tremok_lastAPIRequestHash",
    "tremok_lastKnownSdkSettings_v1",
    "tremok_pushToken",
    "tremok_lastKnownLocation",
    "tremok_trackedGeofences",
    "tremok_defaultEventParameters",
    "tremok_customCrashKeys",
    "tremok_crashLogs",
    "tremok_lastBatchUploadTime",
};

// Callers take a copy of the pointer, so a store replaced meanwhile lives on until they are done
// with it.
struct Shared {
  std::mutex mutex;
  std::shared_ptr<platform::KeyValueStore> store;
  std::uint64_t sandboxGeneration = 0;  // of the root `store` was opened under
};

Shared& shared() {
  static auto* s = new Shared();  // never destroyed: written from threads that outlive main
  return *s;
}

}  // namespace

const char* rawValue(StorageKey key) { return kRawValues[static_cast<std::size_t>(key)]; }

// The index is the key because of the shared order: "tremok_pushToken" matches at 7, which is
// StorageKey::pushToken.
std::optional<StorageKey> storageKeyFromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < kRawValues.size(); ++i) {
    if (raw == kRawValues[i]) return static_cast<StorageKey>(i);
  }
  return std::nullopt;
}

std::filesystem::path Storage::containerUrl() { return platform::Sandbox::documents(); }

std::shared_ptr<platform::KeyValueStore> Storage::storage() {
  auto& s = shared();
  // Read before the folder is looked up: if the root changes in between, the older generation is
  // remembered and the next call checks again.
  const auto generation = platform::Sandbox::generation();
  {
    std::lock_guard lock(s.mutex);
    if (s.store && s.sandboxGeneration == generation) return s.store;
  }
  auto directory = containerUrl();
  std::lock_guard lock(s.mutex);
  // Checked again under the lock, since another thread may have opened the store meanwhile. A
  // store already in this folder is kept, along with the deferred values it holds in memory.
  if (!s.store || s.store->file().parent_path() != directory) {
    s.store = std::make_shared<platform::KeyValueStore>(kStorageName, directory);
    if (auto error = s.store->openError()) lt.error("[Storage] " + *error);
  }
  s.sandboxGeneration = generation;
  return s.store;
}

namespace {

// The value's bytes; nothing (logged) when it cannot be written as JSON.
std::optional<std::string> bytesOf(StorageKey key, const json::Json& value) {
  auto bytes = json::encode(value);
  if (!bytes) {
    lt.error([&] {
      return std::string("[Storage] value for ") + rawValue(key) +
             " not stored: " + bytes.error().describe();
    });
    return std::nullopt;
  }
  return std::move(*bytes);
}

}  // namespace

// False has two meanings: a value that cannot be encoded changes nothing, while one the file
// refused is already served from memory.
bool Storage::store(StorageKey key, const json::Json& value) {
  auto bytes = bytesOf(key, value);
  if (!bytes) return false;
  auto written = storage()->store(rawValue(key), *bytes);
  if (!written) {
    // The value is served from memory; the store warned once for this cause.
    lt.debug([&] {
      return std::string("[Storage] value for ") + rawValue(key) +
             " kept in memory only: " + written.error().message;
    });
    return false;
  }
  return true;
}

// A value that cannot be encoded is only logged, and the earlier one stays.
void Storage::storeDeferred(StorageKey key, const json::Json& value) {
  if (auto bytes = bytesOf(key, value)) storage()->storeDeferred(rawValue(key), *bytes);
}

bool Storage::flush() {
  // The store that holds the deferred values: the one opened last, never one opened for this.
  std::shared_ptr<platform::KeyValueStore> store;
  {
    // Only the pointer is taken under the lock, so the file write does not hold up callers of
    // storage().
    std::lock_guard lock(shared().mutex);
    store = shared().store;
  }
  // No store was opened, so nothing can have been deferred.
  if (!store) return true;
  auto written = store->flush();
  if (!written) {
    // The values are served from memory; the store warned once for this cause.
    lt.debug([&] {
      return "[Storage] deferred values kept in memory only: " + written.error().message;
    });
    return false;
  }
  return true;
}

// Bytes that do not parse are left in place, so each later read logs again until the key is
// written or removed.
std::optional<json::Json> Storage::retrieve(StorageKey key) {
  auto bytes = storage()->retrieve(rawValue(key));
  if (!bytes) return std::nullopt;
  auto parsed = json::parse(*bytes);
  if (!parsed) {
    logDecodeFailure(key, parsed.error().describe());
    return std::nullopt;
  }
  return std::move(*parsed);
}

bool Storage::remove(StorageKey key) {
  auto removed = storage()->remove(rawValue(key));
  if (!removed) {
    lt.debug([&] {
      return std::string("[Storage] ") + rawValue(key) +
             " removed in memory only: " + removed.error().message;
    });
    return false;
  }
  return true;
}

void Storage::logDecodeFailure(StorageKey key, const std::string& why) {
  lt.error(
      [&] { return std::string("[Storage] stored ") + rawValue(key) + " unreadable: " + why; });
}

}  // namespace vernalo
