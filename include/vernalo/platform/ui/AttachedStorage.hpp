#pragma once
// Per-object storage that services attach to a view, layer or view controller (a node id, a
// cached verdict) without the object knowing them: key → value, freed with the object.
// Main thread, as the object it belongs to.

#include <any>
#include <map>
#include <string>
#include <string_view>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT AttachedStorage {
 public:
  // The value under `key`, or null when there is none or it holds another type.
  template <class T>
  T* get(std::string_view key) {
    auto found = values_.find(key);
    return found == values_.end() ? nullptr : std::any_cast<T>(&found->second);
  }
  template <class T>
  const T* get(std::string_view key) const {
    auto found = values_.find(key);
    return found == values_.end() ? nullptr : std::any_cast<T>(&found->second);
  }
  void set(std::string_view key, std::any value) {
    values_.insert_or_assign(std::string(key), std::move(value));
  }
  bool remove(std::string_view key) {
    auto found = values_.find(key);
    if (found == values_.end()) return false;
    values_.erase(found);
    return true;
  }
  bool contains(std::string_view key) const { return values_.contains(key); }

 private:
  std::map<std::string, std::any, std::less<>> values_;
};

}  // namespace vernalo::platform
