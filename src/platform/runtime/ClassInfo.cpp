/*
 * Links class records through superclass pointers and hands them out by name from one process-wide
 * registry. The constructor seeds the platform classes with each superclass ahead of its
 * subclasses, because `define` can link only to a record already present. Ancestry tests start at
 * the class itself, so a class is its own kind and its own subclass.
 */
#include "platform/runtime/ClassInfo.hpp"

namespace vernalo::platform {

std::vector<std::string> ClassInfo::classChain() const {
  std::vector<std::string> chain;
  for (const ClassInfo* c = this; c != nullptr; c = c->superclass.get())
    chain.push_back(c->unqualifiedName);
  return chain;
}

// Either spelling matches at each level: "M.Row" answers to "M.Row" and to "Row".
bool ClassInfo::isKindOf(std::string_view className) const {
  for (const ClassInfo* c = this; c != nullptr; c = c->superclass.get())
    if (c->name == className || c->unqualifiedName == className) return true;
  return false;
}

// Compares record addresses, not names, so `other` must be the very record the chain links to.
bool ClassInfo::isSubclassOf(const ClassInfo& other) const {
  for (const ClassInfo* c = this; c != nullptr; c = c->superclass.get())
    if (c == &other) return true;
  return false;
}

std::string unqualifiedClassName(std::string_view name) {
  // Only dots before a generic argument list count: "M._UIHostingView<App.Content>" keeps its
  // arguments whole.
  const auto dot = name.substr(0, name.find('<')).rfind('.');
  // "App.Home.Row" gives "Row"; a name without a dot comes back unchanged.
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

ClassRegistry& ClassRegistry::shared() {
  static ClassRegistry* const registry = new ClassRegistry();  // never destroyed
  return *registry;
}

ClassRegistry::ClassRegistry() {
  const Facts platform{kPlatformBundle};
  // Must come first: with the map still empty neither superclass lookup finds anything, so this
  // record gets a null superclass and ends every chain.
  define(kObject, "", {"com.apple.Foundation"});
  define(kResponder, kObject, platform);
  define(kView, kResponder, platform);
  define(kWindow, kView, platform);
  define(kViewController, kResponder, platform);
  define(kNavigationController, kViewController, platform);
  define(kTabBarController, kViewController, platform);
  define(kLayer, kObject, {"com.apple.QuartzCore"});
  define(kTextLayer, kLayer, {"com.apple.QuartzCore", false, true});
  define("CAShapeLayer", kLayer, {"com.apple.QuartzCore", false, true});
  define("CAGradientLayer", kLayer, {"com.apple.QuartzCore", false, true});
  define("CATransformLayer", kLayer, {"com.apple.QuartzCore"});
}

std::shared_ptr<const ClassInfo> ClassRegistry::lookup(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = classes_.find(name);
  return found == classes_.end() ? nullptr : found->second;
}

std::shared_ptr<const ClassInfo> ClassRegistry::define(std::string_view name,
                                                       std::string_view superclass, Facts facts) {
  std::lock_guard lock(mutex_);
  // The first definition wins: a repeated name returns the existing record and ignores the new
  // superclass and facts.
  if (auto found = classes_.find(name); found != classes_.end()) return found->second;
  auto info = std::make_shared<ClassInfo>();
  info->name = std::string(name);
  info->unqualifiedName = unqualifiedClassName(name);
  // An unknown superclass falls back to the root, and defining it later does not relink this
  // record.
  if (auto super = classes_.find(superclass); super != classes_.end())
    info->superclass = super->second;
  else if (auto root = classes_.find(std::string_view(kObject)); root != classes_.end())
    info->superclass = root->second;
  info->bundleIdentifier = std::move(facts.bundleIdentifier);
  info->overridesDraw = facts.overridesDraw;
  info->drawsItself = facts.drawsItself;
  std::shared_ptr<const ClassInfo> result = std::move(info);
  classes_.emplace(std::string(name), result);
  return result;
}

}  // namespace vernalo::platform
