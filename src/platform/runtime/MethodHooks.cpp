#include "platform/runtime/MethodHooks.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace vernalo::platform {

namespace {

// Idle readers (threads not dispatching) are dropped once there are this many, when a new thread
// needs one; below it the steady threads keep theirs and a dispatch allocates nothing.
constexpr std::size_t kReadersKept = 16;

}  // namespace

MethodHooks& MethodHooks::shared() {
  static MethodHooks* const hooks = new MethodHooks();  // never destroyed
  return *hooks;
}

bool MethodHooks::addEntry(std::string_view className, std::string_view selector) {
  std::lock_guard lock(mutex_);
  if (entries_.contains(KeyView{className, selector})) return false;
  entries_.emplace(Key{className, selector}, nullptr);
  return true;
}

bool MethodHooks::hasOwnEntry(std::string_view className, std::string_view selector) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(KeyView{className, selector});
}

bool MethodHooks::respondsTo(const ClassInfo& cls, std::string_view selector) const {
  std::lock_guard lock(mutex_);
  return entryFor(cls, selector) != entries_.end();
}

HookToken MethodHooks::subscribeErased(std::string_view className, std::string_view selector,
                                       std::type_index type, std::shared_ptr<const void> fn) {
  std::vector<Snapshot> released;  // let go after the lock
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(KeyView{className, selector});
  if (entry == entries_.end()) entry = entries_.emplace(Key{className, selector}, nullptr).first;
  auto list = entry->second ? List(*entry->second) : List();
  const HookToken token = ++lastToken_;
  list.push_back(Subscription{token, type, std::move(fn)});
  retireLocked(std::exchange(entry->second, std::make_unique<const List>(std::move(list))));
  tokens_.emplace(token, entry);
  released = reclaimableLocked();
  return token;
}

bool MethodHooks::unsubscribe(HookToken token) {
  // The replaced list and with it the subscriber's function are let go after the lock: their
  // destructors may call back into the hooks.
  std::vector<Snapshot> released;
  std::lock_guard lock(mutex_);
  auto found = tokens_.find(token);
  if (found == tokens_.end()) return false;
  Snapshot& current = found->second->second;
  List list;
  list.reserve(current->size() - 1);
  std::ranges::copy_if(*current, std::back_inserter(list),
                       [token](const Subscription& s) { return s.token != token; });
  retireLocked(std::exchange(
      current, list.empty() ? nullptr : std::make_unique<const List>(std::move(list))));
  tokens_.erase(found);
  released = reclaimableLocked();
  return true;
}

std::vector<std::shared_ptr<const void>> MethodHooks::subscribersErased(
    const ClassInfo& cls, std::string_view selector, std::type_index type) const {
  std::vector<std::shared_ptr<const void>> out;
  std::lock_guard lock(mutex_);
  if (const List* list = listFor(cls, selector))
    for (const auto& subscription : *list)
      if (subscription.type == type) out.push_back(subscription.fn);
  return out;
}

MethodHooks::Entries::const_iterator MethodHooks::entryFor(const ClassInfo& cls,
                                                           std::string_view selector) const {
  for (const ClassInfo* c = &cls; c != nullptr; c = c->superclass.get()) {
    auto found = entries_.find(KeyView{c->name, selector});
    if (found != entries_.end()) return found;
  }
  return entries_.end();
}

const MethodHooks::List* MethodHooks::listFor(const ClassInfo& cls,
                                              std::string_view selector) const {
  const auto entry = entryFor(cls, selector);
  return entry == entries_.end() ? nullptr : entry->second.get();
}

MethodHooks::Reading MethodHooks::beginReading(const ClassInfo& cls,
                                               std::string_view selector) const {
  std::lock_guard lock(mutex_);
  const List* list = listFor(cls, selector);
  if (list == nullptr) return {};
  const auto thread = std::this_thread::get_id();
  Reader* reader = nullptr;
  for (const auto& candidate : readers_)
    if (candidate->thread == thread) {
      reader = candidate.get();
      break;
    }
  if (reader == nullptr) {
    if (readers_.size() >= kReadersKept) {
      // An idle reader's thread holds no pointer to it: it let go with its last store.
      std::erase_if(readers_, [](const std::unique_ptr<Reader>& r) {
        return r->since.load(std::memory_order_acquire) == 0;
      });
    }
    reader = readers_.emplace_back(std::make_unique<Reader>(thread)).get();
  }
  // Set under the lock, so a change that replaces this list later sees this reading.
  if (reader->depth++ == 0) reader->since.store(changes_, std::memory_order_relaxed);
  return Reading{list, reader};
}

void MethodHooks::retireLocked(Snapshot list) {
  if (!list) return;
  // A dispatch that began before this change may hold the list: its reader's mark is at most this
  // count. Later dispatches mark a higher one.
  retired_.push_back(Retired{changes_++, std::move(list)});
}

std::vector<MethodHooks::Snapshot> MethodHooks::reclaimableLocked() const {
  std::vector<Snapshot> out;
  if (retired_.empty()) return out;
  auto oldest = std::numeric_limits<std::uint64_t>::max();
  for (const auto& reader : readers_)
    if (const auto since = reader->since.load(std::memory_order_acquire); since != 0)
      oldest = std::min(oldest, since);
  // Retired in change order, so the ones no reader can hold come first.
  auto kept =
      std::ranges::find_if(retired_, [oldest](const Retired& r) { return r.change >= oldest; });
  for (auto it = retired_.begin(); it != kept; ++it) out.push_back(std::move(it->list));
  retired_.erase(retired_.begin(), kept);
  retiredWaiting_.store(!retired_.empty(), std::memory_order_relaxed);
  return out;
}

void MethodHooks::reclaim() const noexcept {
  std::vector<Snapshot> released;  // let go after the lock
  std::lock_guard lock(mutex_);
  released = reclaimableLocked();
}

std::size_t MethodHooks::subscriberCount(const ClassInfo& cls, std::string_view selector) const {
  std::lock_guard lock(mutex_);
  const List* list = listFor(cls, selector);
  return list ? list->size() : 0;
}

void MethodHooks::reset() {
  std::vector<Snapshot> released;
  std::lock_guard lock(mutex_);
  // The entries stay (the classes keep their methods); their subscribers go.
  for (auto& [key, list] : entries_) retireLocked(std::exchange(list, nullptr));
  tokens_.clear();
  released = reclaimableLocked();
}

}  // namespace vernalo::platform
