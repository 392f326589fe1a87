#pragma once
// Hook entries per (class, selector): the stand-in for exchanging a method of a platform class.
//
// A platform class that lets a method be observed (view-controller appearance, view layout) calls
// it through dispatch(): the host's own method runs first, then every subscriber of the entry in
// subscription order. Each subscriber is added and removed by its own token, so one user letting go
// never takes another user's hook with it (undoing an exchange by swapping a second time would
// unlink a hook added after it).
//
// Lookup is inherited: a class without an entry of its own uses the entry of its nearest superclass
// that has one. Subscribers are functions of one signature per selector; a subscriber of another
// signature is never called. Dispatch copies the subscriber list under the lock and calls with no
// lock held, so a subscriber may subscribe or unsubscribe (the change counts from the next call).
// Every member is safe from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/runtime/ClassInfo.hpp"

namespace vernalo::platform {

// Names one subscription; 0 names none.
using HookToken = std::uint64_t;

class VERNALO_EXPORT MethodHooks {
 public:
  // Process-wide, never destroyed.
  static MethodHooks& shared();

  MethodHooks() = default;
  MethodHooks(const MethodHooks&) = delete;
  MethodHooks& operator=(const MethodHooks&) = delete;

  // Gives `className` an entry of its own for `selector` (the class now implements the method).
  // False, and nothing changes, when it has one already.
  bool addEntry(std::string_view className, std::string_view selector);
  // Whether `className` has an entry of its own (not inherited) for `selector`.
  bool hasOwnEntry(std::string_view className, std::string_view selector) const;
  // Whether `cls` or one of its superclasses has an entry for `selector` (the class responds to
  // it). The platform classes add entries for the methods they dispatch through here.
  bool respondsTo(const ClassInfo& cls, std::string_view selector) const;

  // Adds `fn` at the end of the entry of (`className`, `selector`), making the entry when the class
  // has none of its own. An empty function is refused (0). Fn is named by the caller
  // (subscribe<Signature>(…)): a lambda's own type would never match a dispatch.
  template <class Fn>
  HookToken subscribe(std::string_view className, std::string_view selector,
                      std::type_identity_t<Fn> fn) {
    if (!fn) return 0;
    return subscribeErased(className, selector, std::type_index(typeid(Fn)),
                           std::make_shared<const Fn>(std::move(fn)));
  }
  // Removes the one subscription `token` names; every other stays. False when it names none.
  bool unsubscribe(HookToken token);

  // The subscribers of signature Fn in force for an object of class `cls`: those of its own entry,
  // else of its nearest superclass's, in subscription order.
  template <class Fn>
  std::vector<std::shared_ptr<const Fn>> subscribers(const ClassInfo& cls,
                                                     std::string_view selector) const {
    std::vector<std::shared_ptr<const Fn>> out;
    for (auto& erased : subscribersErased(cls, selector, std::type_index(typeid(Fn))))
      out.push_back(std::static_pointer_cast<const Fn>(std::move(erased)));
    return out;
  }

  // Runs `host` (the object's own method), then each subscriber of signature Fn with `args`.
  template <class Fn, class Host, class... Args>
  void dispatch(const ClassInfo& cls, std::string_view selector, Host&& host,
                Args&&... args) const {
    auto list = subscribers<Fn>(cls, selector);
    std::forward<Host>(host)();
    for (const auto& subscriber : list) (*subscriber)(args...);
  }

  // Subscriptions of the entry in force for `cls` (inherited lookup), any signature.
  std::size_t subscriberCount(const ClassInfo& cls, std::string_view selector) const;

  // Tests: no subscribers (every entry stays).
  void reset();

 private:
  struct Subscription {
    HookToken token;
    std::type_index type;
    std::shared_ptr<const void> fn;
  };
  using Key = std::pair<std::string, std::string>;  // class name, selector

  HookToken subscribeErased(std::string_view className, std::string_view selector,
                            std::type_index type, std::shared_ptr<const void> fn);
  std::vector<std::shared_ptr<const void>> subscribersErased(const ClassInfo& cls,
                                                             std::string_view selector,
                                                             std::type_index type) const;
  // The entry in force for `cls` under the lock; null when no class of the chain has one.
  const std::vector<Subscription>* entryFor(const ClassInfo& cls, std::string_view selector) const;

  mutable std::mutex mutex_;
  std::map<Key, std::vector<Subscription>, std::less<>> entries_;
  std::map<HookToken, Key> tokens_;
  HookToken lastToken_ = 0;
};

}  // namespace vernalo::platform
