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
// unsubscribe and reset. Dispatch takes the list in force under the lock and calls with no lock
// held, so a subscriber may subscribe or unsubscribe: the running dispatch still calls every
// subscriber of the list it took (a removed one included, whose function stays alive until that
// dispatch ends), and the change counts from the next call.
//
// Lifetime of a replaced list: it is kept while a dispatch that may have taken it runs, and let go
// after the last such dispatch has ended: at the end of that dispatch when its thread sees the list
// waiting (always so on the thread that made the change), else at the end of a later dispatch to
// subscribers of this registry or at its next change. A dispatch marks its thread as reading (the
// change count when its outermost dispatch began) while it holds the lock anyway, and clears the
// mark with one plain store when it ends; nothing is counted per dispatch, so the hot path makes no
// atomic read-modify-write beyond the lock.
//
// Threads: every member is safe from any thread. One lock guards the entries, the tokens, the
// readers and the replaced lists; no subscriber, host method or subscriber's destructor runs under
// it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
    for (auto& fn : subscribersErased(cls, selector, std::type_index(typeid(Fn))))
      out.push_back(std::static_pointer_cast<const Fn>(std::move(fn)));
    return out;
  }

  // Runs `host` (the object's own method), then each subscriber of signature Fn with `args`, from
  // the list in force when the call began (see the snapshot rule above).
  template <class Fn, class Host, class... Args>
  void dispatch(const ClassInfo& cls, std::string_view selector, Host&& host,
                Args&&... args) const {
    const Reading reading = beginReading(cls, selector);
    if (reading.list == nullptr) {
      std::forward<Host>(host)();
      return;
    }
    const ReadingEnd end{*this, *reading.reader};
    std::forward<Host>(host)();
    const std::type_index type(typeid(Fn));
    for (const auto& subscription : *reading.list)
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
  using List = std::vector<Subscription>;
  // Never changed once published; null stands for an entry without subscribers.
  using Snapshot = std::unique_ptr<const List>;
  // One thread's dispatches under way on this registry. Made under the lock; `depth` is the owner
  // thread's alone; `since` is written by the owner (set under the lock, cleared without it) and
  // read under the lock.
  struct Reader {
    explicit Reader(std::thread::id id) : thread(id) {}
    std::thread::id thread;
    std::uint32_t depth = 0;
    // The change count when the outermost dispatch began; 0 when none runs.
    std::atomic<std::uint64_t> since{0};
  };
  struct Retired {
    std::uint64_t change;  // the change count when the list was replaced
    Snapshot list;
  };
  struct Reading {
    const List* list = nullptr;  // null: no subscribers, and no reading to end
    Reader* reader = nullptr;
  };
  // Ends a reading when the dispatch leaves, normally or by an exception.
  struct ReadingEnd {
    ReadingEnd(const MethodHooks& owner, Reader& ending) : hooks(owner), reader(ending) {}
    ReadingEnd(const ReadingEnd&) = delete;
    ReadingEnd& operator=(const ReadingEnd&) = delete;
    ~ReadingEnd() { hooks.endReading(reader); }
    const MethodHooks& hooks;
    Reader& reader;
  };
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
  std::vector<std::shared_ptr<const void>> subscribersErased(const ClassInfo& cls,
                                                             std::string_view selector,
                                                             std::type_index type) const;
  // The subscriber list of the entry in force for `cls` and this thread's reader marked as reading
  // it; no list (and nothing marked) when no class of the chain has an entry or the entry has no
  // subscribers. Takes the lock.
  Reading beginReading(const ClassInfo& cls, std::string_view selector) const;
  // The owner thread's end of a reading: one plain store, and a reclaim when replaced lists wait.
  void endReading(Reader& reader) const noexcept {
    if (--reader.depth != 0) return;
    reader.since.store(0, std::memory_order_release);
    if (retiredWaiting_.load(std::memory_order_relaxed)) reclaim();
  }
  // The list in force for `cls`; null when none. Under the lock.
  const List* listFor(const ClassInfo& cls, std::string_view selector) const;
  // The entry in force for `cls`; end() when no class of the chain has one. Under the lock.
  Entries::const_iterator entryFor(const ClassInfo& cls, std::string_view selector) const;
  // Keeps `list` until no dispatch that may have taken it runs. Under the lock.
  void retireLocked(Snapshot list);
  // The replaced lists no running dispatch may hold, taken out for the caller to let go after the
  // lock. Under the lock.
  std::vector<Snapshot> reclaimableLocked() const;
  // Takes the lock and lets go of every replaced list no running dispatch may hold.
  void reclaim() const noexcept;

  mutable std::mutex mutex_;
  // Entries are never erased, so the iterators kept per token stay valid.
  Entries entries_;
  std::map<HookToken, Entries::iterator> tokens_;
  HookToken lastToken_ = 0;
  // Raised by every replaced list; starts at 1 so that 0 can mean "not reading".
  std::uint64_t changes_ = 1;
  // Kept per thread that dispatched to subscribers; idle ones are dropped when there are many.
  mutable std::vector<std::unique_ptr<Reader>> readers_;
  mutable std::vector<Retired> retired_;
  // Whether retired_ holds anything, read without the lock at the end of a dispatch.
  mutable std::atomic<bool> retiredWaiting_{false};
};

}  // namespace vernalo::platform
