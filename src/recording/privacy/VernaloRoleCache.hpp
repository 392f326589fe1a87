#pragma once
// The role names of a view ("Button", "Switch", "Image", "Dropdown", "Slider", "TextField") from a
// fixed table over the platform's control classes, a view of a listed class or a subclass having
// the row's role; memoised per dynamic view class.
//
// Threads: main only, inside capture passes; no lock.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/View.hpp"

namespace vernalo {

class VernaloRoleCache {
 public:
  struct Row {
    std::string_view role;
    std::vector<std::string_view> classes;
  };
  // In table order.
  static std::span<const Row> table();

  const std::vector<std::string>& roles(const platform::View& view);

 private:
  std::map<const platform::ClassInfo*, std::vector<std::string>> rolesByClass_;
};

}  // namespace vernalo
