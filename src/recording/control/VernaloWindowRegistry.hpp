#pragma once
// A stable identity for every window, without keeping windows alive: the first window asked for
// is window#1, the next unseen one window#2, and so on. A window keeps its key while it lives; a
// key is never given out twice, also after its window is gone (a new window at a released one's
// address gets a new key).
//
// One registry lives for the process in the composition root, so keys stay stable across
// recording sessions and installs.
//
// Threads: any; one lock guards the table and the next number, and nothing else is called under
// it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/ui/Window.hpp"

namespace vernalo {

struct VernaloWindowKey {
  std::uint64_t generation = 0;

  // "window#<generation>".
  std::string description() const;
  bool operator==(const VernaloWindowKey&) const = default;
  auto operator<=>(const VernaloWindowKey&) const = default;
};

struct VernaloWindowKeyHash {
  std::size_t operator()(const VernaloWindowKey& key) const noexcept {
    return std::hash<std::uint64_t>{}(key.generation);
  }
};

class VernaloWindowRegistry {
 public:
  VernaloWindowRegistry() = default;
  VernaloWindowRegistry(const VernaloWindowRegistry&) = delete;
  VernaloWindowRegistry& operator=(const VernaloWindowRegistry&) = delete;

  // The window's key, made on first request. A null window gets generation 0, which names none.
  VernaloWindowKey key(const std::shared_ptr<platform::Window>& window);
  // The keys of the windows still alive.
  std::unordered_set<VernaloWindowKey, VernaloWindowKeyHash> liveKeys();

 private:
  struct Entry {
    std::weak_ptr<platform::Window> window;
    VernaloWindowKey key;
  };

  // Lock held: forgets the entries whose windows are gone.
  void pruneLocked();

  std::mutex mutex_;
  std::map<const platform::Window*, Entry> table_;
  std::uint64_t nextGeneration_ = 1;
};

}  // namespace vernalo
