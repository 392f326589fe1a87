#pragma once
// The stand-in for a class's method table: implementations looked up by selector name, added,
// exchanged and (in tests) removed at run time. A platform class that lets its methods be exchanged
// calls each such method through its entry here, so exchanging two entries really reroutes the
// calls: after exchange(a, b), calling `a` runs what `b` held and `b` runs what `a` held.
//
// An implementation is a std::function of one signature per selector; exchanging needs the same
// signature on both sides. Lookups take a shared lock and hand out a shared copy, so an exchange
// never destroys a function under a running call. Every member is safe from any thread.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace vernalo::platform {

class RuntimeClass {
 public:
  explicit RuntimeClass(std::string name) : name_(std::move(name)) {}
  RuntimeClass(const RuntimeClass&) = delete;
  RuntimeClass& operator=(const RuntimeClass&) = delete;

  const std::string& name() const { return name_; }

  // Adds `implementation` under `selector`. Refused (false, nothing changes) when the selector is
  // taken or the function is empty.
  template <class Fn>
  bool addMethod(std::string_view selector, Fn implementation) {
    if (!implementation) return false;
    std::unique_lock lock(mutex_);
    return methods_
        .try_emplace(std::string(selector),
                     Entry{std::type_index(typeid(Fn)),
                           std::make_shared<const Fn>(std::move(implementation))})
        .second;
  }

  // The implementation under `selector`; null when there is none or it has another signature.
  template <class Fn>
  std::shared_ptr<const Fn> method(std::string_view selector) const {
    std::shared_lock lock(mutex_);
    auto found = methods_.find(selector);
    if (found == methods_.end() || found->second.type != std::type_index(typeid(Fn)))
      return nullptr;
    return std::static_pointer_cast<const Fn>(found->second.implementation);
  }

  bool respondsTo(std::string_view selector) const {
    std::shared_lock lock(mutex_);
    return methods_.contains(selector);
  }

  // Swaps the implementations of two selectors. False, and nothing changes, when either is missing
  // or their signatures differ.
  bool exchangeImplementations(std::string_view first, std::string_view second) {
    std::unique_lock lock(mutex_);
    auto a = methods_.find(first);
    auto b = methods_.find(second);
    if (a == methods_.end() || b == methods_.end() || a->second.type != b->second.type)
      return false;
    std::swap(a->second.implementation, b->second.implementation);
    return true;
  }

  // Takes a method out of the table (what a platform version without it looks like). Returns
  // whether there was one.
  bool removeMethod(std::string_view selector) {
    std::shared_ptr<const void> released;  // destroyed after the lock
    std::unique_lock lock(mutex_);
    auto found = methods_.find(selector);
    if (found == methods_.end()) return false;
    released = std::move(found->second.implementation);
    methods_.erase(found);
    return true;
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<const void> implementation;
  };

  const std::string name_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, Entry, std::less<>> methods_;
};

}  // namespace vernalo::platform
