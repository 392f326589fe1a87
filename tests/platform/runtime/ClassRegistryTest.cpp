/*
 * Exercises classes held as registry data and the hooks keyed by class and method name. The
 * registry hands out one shared object per name, and the hooks walk that object's superclasses to
 * find entries and subscribers. A dispatch runs the host's own body first and then the matching
 * subscribers.
 */
#include "platform/runtime/ClassInfo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/MethodHooks.hpp"

namespace vernalo::platform {
namespace {

TEST(ClassRegistryTest, ClassesAreDataWithAChainOfNames) {
  ClassRegistry registry;
  struct Case {
    const char* name;
    const char* superclass;
    const char* unqualified;
    std::vector<std::string> chain;
  };
  // Only the module prefix goes. Cutting at the last dot would turn "_UIHostingView<Shop.Content>"
  // into "Content>".
  const std::vector<Case> table = {
      {"UILabel", "UIView", "UILabel", {"UILabel", "UIView", "UIResponder", "NSObject"}},
      {"Shop.CartViewController",
       "UIViewController",
       "CartViewController",
       {"CartViewController", "UIViewController", "UIResponder", "NSObject"}},
      {"SwiftUI._UIHostingView<Shop.Content>",
       "UIView",
       "_UIHostingView<Shop.Content>",
       {"_UIHostingView<Shop.Content>", "UIView", "UIResponder", "NSObject"}},
      // An unknown superclass hangs the class under the root.
      {"Orphan", "NoSuchClass", "Orphan", {"Orphan", "NSObject"}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    auto cls = registry.define(c.name, c.superclass);
    EXPECT_EQ(cls->unqualifiedName, c.unqualified);
    EXPECT_EQ(cls->classChain(), c.chain);
    // Lookup takes the full name, module included, even though the chain lists unqualified ones.
    EXPECT_EQ(registry.lookup(c.name), cls);
  }
  // A second definition answers the first class unchanged: identity is the object.
  auto first = registry.lookup("UILabel");
  // Neither the new superclass nor the new attributes are applied, as the next checks show.
  EXPECT_EQ(registry.define("UILabel", "UIWindow", {"other", true}), first);
  EXPECT_FALSE(first->overridesDraw);
  EXPECT_TRUE(first->isSubclassOf(*registry.lookup("UIView")));
  EXPECT_FALSE(first->isKindOf("UIWindow"));
  EXPECT_EQ(registry.lookup("Missing"), nullptr);
  EXPECT_EQ(registry.platformMajorVersion(), 17);
  registry.setPlatformMajorVersion(26);
  EXPECT_EQ(registry.platformMajorVersion(), 26);
}

TEST(MethodHooksTest, EntriesAreAddedOnceAndRespondedToThroughSuperclasses) {
  ClassRegistry registry;
  MethodHooks hooks;
  auto base = registry.define("Base", "NSObject");
  auto leaf = registry.define("Leaf", "Base");
  EXPECT_TRUE(hooks.addEntry("Base", "run"));
  EXPECT_FALSE(hooks.addEntry("Base", "run"));
  EXPECT_TRUE(hooks.respondsTo(*leaf, "run"));
  // Unlike respondsTo, this looks at the named class alone, so the entry inherited from Base does
  // not count.
  EXPECT_FALSE(hooks.hasOwnEntry("Leaf", "run"));
  EXPECT_FALSE(hooks.respondsTo(*base, "walk"));

  using Hook = std::function<void(int&)>;
  std::vector<int> seen;
  // An empty function is refused with token 0, so 0 never stands for this subscription.
  EXPECT_EQ(hooks.subscribe<Hook>("Base", "run", Hook{}), 0u);
  const HookToken token = hooks.subscribe<Hook>("Base", "run", [&](int& v) { seen.push_back(v); });
  int value = 1;
  // The body sets value to 7 before the subscriber reads it by reference; were the order reversed,
  // seen would hold 1.
  hooks.dispatch<Hook>(
      *leaf, "run", [&] { value = 7; }, value);
  EXPECT_EQ(seen, std::vector<int>{7});
  // A subscriber of another signature is never called.
  using Other = std::function<void()>;
  hooks.subscribe<Other>("Base", "run", [&] { seen.push_back(-1); });
  hooks.dispatch<Hook>(
      *leaf, "run", [] {}, value);
  EXPECT_EQ(seen, (std::vector<int>{7, 7}));
  // The count includes both signatures, though the dispatch above called just the matching one.
  // Removing the token leaves the other.
  EXPECT_EQ(hooks.subscriberCount(*leaf, "run"), 2u);
  EXPECT_TRUE(hooks.unsubscribe(token));
  EXPECT_EQ(hooks.subscriberCount(*leaf, "run"), 1u);
}

}  // namespace
}  // namespace vernalo::platform
