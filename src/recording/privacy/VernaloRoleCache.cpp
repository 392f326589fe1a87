/*
 * Finds a view's roles by testing its class against each table row with isKindOf, then keeps the
 * list per class, so later views of that class cost one map lookup.
 */
#include "recording/privacy/VernaloRoleCache.hpp"

#include "platform/ui/controls/PlatformClasses.hpp"

namespace vernalo {

using platform::ControlClassNames;

std::span<const VernaloRoleCache::Row> VernaloRoleCache::table() {
  // Never destroyed: a capture pass may judge views while the process exits.
  static const auto* const rows = new std::vector<Row>{
      {"Button", {ControlClassNames::kButton}},
      {"Switch", {ControlClassNames::kSwitch}},
      {"Image", {ControlClassNames::kImageView}},
      {"Dropdown", {ControlClassNames::kPickerView}},
      {"Slider", {ControlClassNames::kSlider}},
      {"TextField", {ControlClassNames::kTextField, ControlClassNames::kTextView}},
  };
  return *rows;
}

const std::vector<std::string>& VernaloRoleCache::roles(const platform::View& view) {
  const platform::ClassInfo* cls = &view.classInfo();
  if (auto found = rolesByClass_.find(cls); found != rolesByClass_.end()) return found->second;
  std::vector<std::string> roles;
  for (const auto& row : table()) {
    for (auto name : row.classes) {
      if (cls->isKindOf(name)) {
        roles.emplace_back(row.role);
        // One matching class settles the row, so a role is listed once even if both of its classes
        // match.
        break;
      }
    }
  }
  // Map nodes stay put, so references returned earlier survive this insert. An empty list is kept
  // too.
  return rolesByClass_.emplace(cls, std::move(roles)).first->second;
}

}  // namespace vernalo
