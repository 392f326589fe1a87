#pragma once
// Reader and writer of the framework's secure-store items (platform::SecureStore: its own 0600 file
// in a 0700 folder of the sandbox). Item values never reach a log line.
//
// The items live in memory in the secure store of the current Sandbox root, which read them from
// its file when it was opened and writes every change through to it. The wrapper finds that store
// again only when the root changed (Sandbox::generation()), so a read, such as the access token's
// on every request, is a lookup in memory and never touches the file system.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vernalo {

namespace platform {
class SecureStore;
}  // namespace platform

inline constexpr const char* kInstallIdItem = "qx.vernalo.appInstallId";            // UUID string
inline constexpr const char* kAccessTokenItem = "qx.vernalo.apiAccessToken";        // access token
inline constexpr const char* kCurrentLaneItem = "qx.vernalo.lanes.current";         // lane JSON
inline constexpr const char* kCurrentLanePinItem = "qx.vernalo.lanes.current.pin";  // Base64 DER
inline constexpr const char* kOldLanesItem = "qx.vernalo.lanes.old";  // old lanes JSON

class KeychainWrapper {
 public:
  static KeychainWrapper& shared();

  // The string stored under the item key; nothing when absent.
  std::optional<std::string> get(std::string_view key) const;
  // Stores / removes an item. Returns whether the change reached the secure store's file; a change
  // the file refused is still served from memory for the rest of the process (the store logs the
  // refusal once per cause, without the value).
  bool set(std::string_view key, std::string_view value) const;
  bool remove(std::string_view key) const;

  // The install id: the stored one when present and not empty; otherwise a new upper-case UUID
  // string is stored and returned. When that write does not persist, the new id is still returned
  // (the store keeps it in memory) and the failure logged once; the process keeps using that id,
  // trying to write it to the file again on each call, so it does not change from call to call.
  // Never loops, never blocks on anything but the secure store's file.
  std::string getInstallId() const;

  // Removes the temporary copies of the secure store's file that writes cut off by a kill left
  // (platform::SecureStore::sweepInterruptedWrites()); the items stay. Any thread.
  void sweepInterruptedWrites() const;

 private:
  // The secure store of the current Sandbox root. Any thread.
  std::shared_ptr<platform::SecureStore> store() const;

  mutable std::mutex storeMutex_;
  mutable std::shared_ptr<platform::SecureStore> store_;  // guarded by storeMutex_
  mutable std::uint64_t storeGeneration_ = 0;             // guarded by storeMutex_
};

}  // namespace vernalo
