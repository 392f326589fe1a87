/*
 * Numbers windows by address while holding them only weakly, so a lookup can tell a living window
 * from a dead one at the same address. Dead entries leave the table when a new window is added or
 * the live keys are asked for.
 */
#include "recording/control/VernaloWindowRegistry.hpp"

#include <iterator>

namespace vernalo {

std::string VernaloWindowKey::description() const { return "window#" + std::to_string(generation); }

VernaloWindowKey VernaloWindowRegistry::key(const std::shared_ptr<platform::Window>& window) {
  if (!window) return VernaloWindowKey{};
  std::lock_guard lock(mutex_);
  auto it = table_.find(window.get());
  // The same address with its old window gone is a new window.
  if (it != table_.end() && !it->second.window.expired()) return it->second.key;
  if (it != table_.end()) table_.erase(it);
  pruneLocked();
  VernaloWindowKey key{nextGeneration_++};
  // emplace never overwrites, so a dead entry at this address must be gone by now.
  table_.emplace(window.get(), Entry{window, key});
  return key;
}

std::unordered_set<VernaloWindowKey, VernaloWindowKeyHash> VernaloWindowRegistry::liveKeys() {
  std::lock_guard lock(mutex_);
  pruneLocked();
  std::unordered_set<VernaloWindowKey, VernaloWindowKeyHash> keys;
  for (const auto& [address, entry] : table_) keys.insert(entry.key);
  return keys;
}

void VernaloWindowRegistry::pruneLocked() {
  std::erase_if(table_, [](const auto& item) { return item.second.window.expired(); });
}

}  // namespace vernalo
