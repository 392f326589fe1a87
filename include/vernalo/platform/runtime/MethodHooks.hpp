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
// signature is never called.
//
// Snapshot rule: an entry's subscribers are an immutable list, replaced whole by every subscribe,
// unsubscribe and reset. Dispatch takes the list in force under the lock (one shared-pointer copy,
// nothing allocated) and calls with no lock held, so a subscriber may subscribe or unsubscribe: the
// running dispatch still calls every subscriber of the list it took (a removed one included, whose
// function stays alive until that dispatch ends), and the change counts from the next call.
//
// Threads: every member is safe from any thread. One lock guards the entries and the tokens; no
// subscriber, host method or subscriber's destructor runs under it.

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
    const auto list = snapshotFor(cls, selector);
    if (!list) return out;
    const std::type_index type(typeid(Fn));
    for (const auto& subscription : *list)
      if (subscription.type == type)
        out.push_back(std::static_pointer_cast<const Fn>(subscription.fn));
    return out;
  }

  // Runs `host` (the object's own method), then each subscriber of signature Fn with `args`, from
  // the list in force when the call began (see the snapshot rule above).
  template <class Fn, class Host, class... Args>
  void dispatch(const ClassInfo& cls, std::string_view selector, Host&& host,
                Args&&... args) const {
    const auto list = snapshotFor(cls, selector);
    std::forward<Host>(host)();
    if (!list) return;
    const std::type_index type(typeid(Fn));
    for (const auto& subscription : *list)
      if (subscription.type == type) (*static_cast<const Fn*>(subscription.fn.get()))(args...);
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
  // Never changed once published; null stands for an entry without subscribers.
  using Snapshot = std::shared_ptr<const std::vector<Subscription>>;
  using Key = std::pair<std::string, std::string>;  // class name, selector
  using KeyView = std::pair<std::string_view, std::string_view>;
  // Orders keys and finds them by views, so a lookup builds no strings.
  struct KeyLess {
    using is_transparent = void;
    static KeyView view(const Key& key) { return {key.first, key.second}; }
    static KeyView view(const KeyView& key) { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return view(a) < view(b);
    }
  };
  using Entries = std::map<Key, Snapshot, KeyLess>;

  HookToken subscribeErased(std::string_view className, std::string_view selector,
                            std::type_index type, std::shared_ptr<const void> fn);
  // The subscriber list of the entry in force for `cls`; null when no class of the chain has an
  // entry or the entry has no subscribers. Takes the lock.
  Snapshot snapshotFor(const ClassInfo& cls, std::string_view selector) const;
  // The entry in force for `cls`; end() when no class of the chain has one. Under the lock.
  Entries::const_iterator entryFor(const ClassInfo& cls, std::string_view selector) const;

  mutable std::mutex mutex_;
  // Entries are never erased, so the iterators kept per token stay valid.
  Entries entries_;
  std::map<HookToken, Entries::iterator> tokens_;
  HookToken lastToken_ = 0;
};

}  // namespace vernalo::platform
