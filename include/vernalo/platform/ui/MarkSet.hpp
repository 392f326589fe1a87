#pragma once
// Marks set on a view or layer by name (masking marks: "mask this", "unmask this"). A mark is
// absent, on or off: an explicit "off" differs from never having been marked.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT MarkSet {
 public:
  std::optional<bool> get(std::string_view name) const {
    auto found = marks_.find(name);
    if (found == marks_.end()) return std::nullopt;
    return found->second;
  }
  // Sets the mark; nullopt takes it away.
  void set(std::string_view name, std::optional<bool> value) {
    if (value) {
      marks_.insert_or_assign(std::string(name), *value);
    } else if (auto found = marks_.find(name); found != marks_.end()) {
      marks_.erase(found);
    }
  }
  bool isOn(std::string_view name) const { return get(name).value_or(false); }
  bool empty() const { return marks_.empty(); }

 private:
  std::map<std::string, bool, std::less<>> marks_;
};

}  // namespace vernalo::platform
