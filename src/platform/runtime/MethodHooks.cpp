#include "platform/runtime/MethodHooks.hpp"

#include <utility>

namespace vernalo::platform {

MethodHooks& MethodHooks::shared() {
  static MethodHooks* const hooks = new MethodHooks();  // never destroyed
  return *hooks;
}

bool MethodHooks::addEntry(std::string_view className, std::string_view selector) {
  std::lock_guard lock(mutex_);
  return entries_.try_emplace(Key{className, selector}).second;
}

bool MethodHooks::hasOwnEntry(std::string_view className, std::string_view selector) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(Key{className, selector});
}

bool MethodHooks::respondsTo(const ClassInfo& cls, std::string_view selector) const {
  std::lock_guard lock(mutex_);
  return entryFor(cls, selector) != nullptr;
}

HookToken MethodHooks::subscribeErased(std::string_view className, std::string_view selector,
                                       std::type_index type, std::shared_ptr<const void> fn) {
  std::lock_guard lock(mutex_);
  Key key{className, selector};
  const HookToken token = ++lastToken_;
  entries_[key].push_back(Subscription{token, type, std::move(fn)});
  tokens_.emplace(token, std::move(key));
  return token;
}

bool MethodHooks::unsubscribe(HookToken token) {
  std::shared_ptr<const void> released;  // destroyed after the lock
  std::lock_guard lock(mutex_);
  auto found = tokens_.find(token);
  if (found == tokens_.end()) return false;
  auto& list = entries_[found->second];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->token != token) continue;
    released = std::move(it->fn);
    list.erase(it);
    break;
  }
  tokens_.erase(found);
  return true;
}

const std::vector<MethodHooks::Subscription>* MethodHooks::entryFor(
    const ClassInfo& cls, std::string_view selector) const {
  for (const ClassInfo* c = &cls; c != nullptr; c = c->superclass.get()) {
    auto found = entries_.find(Key{c->name, selector});
    if (found != entries_.end()) return &found->second;
  }
  return nullptr;
}

std::vector<std::shared_ptr<const void>> MethodHooks::subscribersErased(
    const ClassInfo& cls, std::string_view selector, std::type_index type) const {
  std::vector<std::shared_ptr<const void>> out;
  std::lock_guard lock(mutex_);
  if (const auto* entry = entryFor(cls, selector))
    for (const auto& subscription : *entry)
      if (subscription.type == type) out.push_back(subscription.fn);
  return out;
}

std::size_t MethodHooks::subscriberCount(const ClassInfo& cls, std::string_view selector) const {
  std::lock_guard lock(mutex_);
  const auto* entry = entryFor(cls, selector);
  return entry == nullptr ? 0 : entry->size();
}

void MethodHooks::reset() {
  std::map<Key, std::vector<Subscription>, std::less<>> released;
  std::lock_guard lock(mutex_);
  // The entries stay (the classes keep their methods); their subscribers go.
  for (auto& [key, list] : entries_) released[key] = std::exchange(list, {});
  tokens_.clear();
}

}  // namespace vernalo::platform
