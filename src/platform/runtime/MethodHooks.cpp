#include "platform/runtime/MethodHooks.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vernalo::platform {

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
  Snapshot released;  // the replaced list, let go after the lock
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(KeyView{className, selector});
  if (entry == entries_.end()) entry = entries_.emplace(Key{className, selector}, nullptr).first;
  auto list =
      entry->second ? std::vector<Subscription>(*entry->second) : std::vector<Subscription>();
  const HookToken token = ++lastToken_;
  list.push_back(Subscription{token, type, std::move(fn)});
  released = std::exchange(entry->second,
                           std::make_shared<const std::vector<Subscription>>(std::move(list)));
  tokens_.emplace(token, entry);
  return token;
}

bool MethodHooks::unsubscribe(HookToken token) {
  // The replaced list and with it the subscriber's function are let go after the lock: their
  // destructors may call back into the hooks.
  Snapshot released;
  std::lock_guard lock(mutex_);
  auto found = tokens_.find(token);
  if (found == tokens_.end()) return false;
  Snapshot& current = found->second->second;
  std::vector<Subscription> list;
  list.reserve(current->size() - 1);
  std::ranges::copy_if(*current, std::back_inserter(list),
                       [token](const Subscription& s) { return s.token != token; });
  released = std::exchange(
      current,
      list.empty() ? nullptr : std::make_shared<const std::vector<Subscription>>(std::move(list)));
  tokens_.erase(found);
  return true;
}

MethodHooks::Entries::const_iterator MethodHooks::entryFor(const ClassInfo& cls,
                                                           std::string_view selector) const {
  for (const ClassInfo* c = &cls; c != nullptr; c = c->superclass.get()) {
    auto found = entries_.find(KeyView{c->name, selector});
    if (found != entries_.end()) return found;
  }
  return entries_.end();
}

MethodHooks::Snapshot MethodHooks::snapshotFor(const ClassInfo& cls,
                                               std::string_view selector) const {
  std::lock_guard lock(mutex_);
  const auto entry = entryFor(cls, selector);
  return entry == entries_.end() ? nullptr : entry->second;
}

std::size_t MethodHooks::subscriberCount(const ClassInfo& cls, std::string_view selector) const {
  const auto list = snapshotFor(cls, selector);
  return list ? list->size() : 0;
}

void MethodHooks::reset() {
  std::vector<Snapshot> released;
  std::lock_guard lock(mutex_);
  // The entries stay (the classes keep their methods); their subscribers go.
  for (auto& [key, list] : entries_)
    if (list) released.push_back(std::exchange(list, nullptr));
  tokens_.clear();
}

}  // namespace vernalo::platform
