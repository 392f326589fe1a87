#pragma once
// The answer of a pattern list per view class, so the walk over a class chain's names runs once
// per class. Shared by reference between copies of the rules that made it; entries are only added.
//
// Threads: main only, inside capture passes; no lock.

#include <map>
#include <optional>

#include "platform/runtime/ClassInfo.hpp"

namespace vernalo {

class VernaloClassPatternCache {
 public:
  std::optional<bool> find(const platform::ClassInfo* cls) const {
    auto found = hits_.find(cls);
    if (found == hits_.end()) return std::nullopt;
    return found->second;
  }
  void store(const platform::ClassInfo* cls, bool hit) { hits_.emplace(cls, hit); }
  std::size_t size() const { return hits_.size(); }

 private:
  // Class objects are registered for the life of the process, so their address is their identity.
  std::map<const platform::ClassInfo*, bool> hits_;
};

}  // namespace vernalo
