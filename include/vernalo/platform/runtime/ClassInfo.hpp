#pragma once
// Classes as data: the platform's class of a view, layer or view controller is a ClassInfo value
// (name, superclass, bundle, drawing facts), so tests on class names, class chains and
// "is a kind of" work on host-registered subclasses as they would on runtime classes.
//
// A ClassInfo never changes once registered; the registry hands out shared pointers, so a class
// object's identity is its pointer and it outlives every object that holds it. Every member of the
// registry is safe from any thread.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

struct VERNALO_EXPORT ClassInfo {
  // The class's name as the runtime prints it; a class of a module carries the module's prefix
  // ("HostApp.HomeViewController").
  std::string name;
  // The name without a module prefix ("HomeViewController").
  std::string unqualifiedName;
  // The superclass; null for a root class.
  std::shared_ptr<const ClassInfo> superclass;
  // The bundle the class comes from (the platform's own classes: "com.apple.UIKit").
  std::string bundleIdentifier;
  // A view class that draws content of its own (overrides the draw method).
  bool overridesDraw = false;
  // A layer class that draws itself (overrides the layer's draw method).
  bool drawsItself = false;

  // Names from this class up to the root: {"HomeViewController", "UIViewController", …}.
  std::vector<std::string> classChain() const;
  // Whether this class or one of its superclasses is named `className` (full or unqualified name).
  bool isKindOf(std::string_view className) const;
  // Whether this class or one of its superclasses is `other` (identity).
  bool isSubclassOf(const ClassInfo& other) const;
};

// The name of a class without its module prefix: the text after the last '.' that comes before
// any generic argument list.
VERNALO_EXPORT std::string unqualifiedClassName(std::string_view name);

// What a class registered at run time declares about itself.
struct VERNALO_EXPORT ClassFacts {
  std::string bundleIdentifier;
  bool overridesDraw = false;
  bool drawsItself = false;
};

class VERNALO_EXPORT ClassRegistry {
 public:
  // The platform's own UI classes, registered at first use.
  static constexpr const char* kObject = "NSObject";
  static constexpr const char* kResponder = "UIResponder";
  static constexpr const char* kView = "UIView";
  static constexpr const char* kWindow = "UIWindow";
  static constexpr const char* kViewController = "UIViewController";
  static constexpr const char* kNavigationController = "UINavigationController";
  static constexpr const char* kTabBarController = "UITabBarController";
  static constexpr const char* kLayer = "CALayer";
  static constexpr const char* kTextLayer = "CATextLayer";
  static constexpr const char* kPlatformBundle = "com.apple.UIKit";

  // Process-wide, never destroyed.
  static ClassRegistry& shared();

  ClassRegistry();
  ClassRegistry(const ClassRegistry&) = delete;
  ClassRegistry& operator=(const ClassRegistry&) = delete;

  // The class registered under `name`, or null.
  std::shared_ptr<const ClassInfo> lookup(std::string_view name) const;
  // The class registered under `name`; a class not registered yet is registered as a direct
  // subclass of `superclass` (which must be registered; else the root class is used) with the
  // given facts. An existing class is answered as it is (its facts are never changed).
  using Facts = ClassFacts;
  std::shared_ptr<const ClassInfo> define(std::string_view name, std::string_view superclass,
                                          Facts facts = {});

  // The platform's major version (default 17); hosts and tests set it to see another one.
  int platformMajorVersion() const { return platformMajorVersion_.load(); }
  void setPlatformMajorVersion(int version) { platformMajorVersion_.store(version); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const ClassInfo>, std::less<>> classes_;
  std::atomic<int> platformMajorVersion_{17};
};

}  // namespace vernalo::platform
