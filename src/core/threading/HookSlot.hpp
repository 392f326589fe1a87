#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace vernalo {

// One process-wide hook: a function another part of the SDK (or a test) installs and any thread
// calls. The hook is swapped whole, so a reader never sees a half-replaced function, and a reader
// keeps the hook it took alive while it runs it: installing another one (or uninstalling) while a
// call is under way neither waits for that call nor destroys the function under it.
//
//   HookSlot<std::function<void(int)>>& slot();   // one per hook, usually a never-destroyed static
//   slot().install([](int n) { ... });            // an empty function uninstalls
//   if (auto hook = slot().current()) (*hook)(42);
//
// Calls run on the caller's thread with no lock held, so a hook may install or read hooks itself.
template <class Fn>
class HookSlot {
 public:
  HookSlot() = default;
  HookSlot(const HookSlot&) = delete;
  HookSlot& operator=(const HookSlot&) = delete;

  // Makes `fn` the hook in force; an empty `fn` leaves none. Any thread.
  void install(Fn fn) {
    std::shared_ptr<const Fn> next;
    if (fn) next = std::make_shared<const Fn>(std::move(fn));
    // The replaced hook comes back out of the slot and is released here, so its captures die on
    // this thread (or on the last reader's), never inside the slot's own lock.
    slot_.exchange(std::move(next), std::memory_order_acq_rel);
  }
  void uninstall() { install(Fn{}); }

  // The hook in force, or null. The caller may keep and call it after another install. Any thread.
  std::shared_ptr<const Fn> current() const { return slot_.load(std::memory_order_acquire); }
  bool isInstalled() const { return current() != nullptr; }

 private:
  std::atomic<std::shared_ptr<const Fn>> slot_;
};

}  // namespace vernalo
