/*
 * Looks up a view's exact dynamic type in a fixed table; a dynamic_cast would accept subclasses
 * too.
 */
#include "platform/ui/PlatformContainerTypes.hpp"

#include <algorithm>
#include <array>
#include <typeinfo>

#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/EffectViews.hpp"
#include "platform/ui/controls/Indicators.hpp"
#include "platform/ui/controls/ScrollView.hpp"
#include "platform/ui/controls/StackView.hpp"
#include "platform/ui/controls/TextInputs.hpp"

namespace vernalo::platform {

bool isPlatformContainerType(const View& view) {
  // The array size must match the entries: a spare slot would hold a null pointer, which the
  // search dereferences.
  static const std::array<const std::type_info*, 11> types{
      &typeid(Window),          &typeid(KeyboardWindow),
      &typeid(StackView),       &typeid(ScrollView),
      &typeid(TextView),        &typeid(NavigationBar),
      &typeid(TabBar),          &typeid(Toolbar),
      &typeid(ProgressView),    &typeid(ActivityIndicatorView),
      &typeid(VisualEffectView)};
  const std::type_info& type = typeid(view);
  // Compares the type_info objects, not their addresses, which may differ for one type across
  // shared libraries.
  return std::ranges::any_of(types, [&](const std::type_info* t) { return *t == type; });
}

}  // namespace vernalo::platform
