/*
 * Checks the counting layer that the recording puts over the method hooks. The first install for a
 * class and method subscribes a hook, further installs only raise a count, and the uninstall that
 * brings the count to zero removes the subscription. The tests watch this through the subscriber
 * count, the reference count and the order in which a dispatch calls the host and the hooks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/runtime/MethodHooks.hpp"
#include "platform/ui/ViewController.hpp"
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo {
namespace {

using platform::ClassRegistry;
using platform::MethodHooks;
using Hook = std::function<void(std::vector<std::string>& calls)>;

// Each test gets its own hooks and counts, but the two classes go into the shared registry under
// the same names every time.
class SwizzlerTest : public ::testing::Test {
 protected:
  SwizzlerTest() {
    base_ = ClassRegistry::shared().define("SwizzlerTestBase", ClassRegistry::kObject);
    derived_ = ClassRegistry::shared().define("SwizzlerTestDerived", "SwizzlerTestBase");
    // The entry is made for the base class only; a dispatch on the derived class still reaches
    // hooks installed on the base.
    hooks_.addEntry("SwizzlerTestBase", "run");
  }

  // The host's method, then every subscriber in force for `cls`.
  std::vector<std::string> dispatch(const platform::ClassInfo& cls) {
    std::vector<std::string> calls;
    // The host's closure and the subscribers append to the same list, so its order is the order of
    // the calls.
    hooks_.dispatch<Hook>(
        cls, "run", [&] { calls.push_back("host"); }, calls);
    return calls;
  }

  MethodHooks hooks_;
  // Has to stay below hooks_, because members are constructed in declaration order and this one is
  // built on it.
  VernaloScreenRecordingSwizzler swizzler_{hooks_};
  std::shared_ptr<const platform::ClassInfo> base_;
  std::shared_ptr<const platform::ClassInfo> derived_;
};

// The second closure is never called: with two installs the count is 2, but there is one
// subscriber and it runs "first".
TEST_F(SwizzlerTest, InstallsAreCountedAndTheLastUninstallRemovesTheHook) {
  swizzler_.install<Hook>(*base_, "run", [](auto& calls) { calls.push_back("first"); });
  swizzler_.install<Hook>(*base_, "run", [](auto& calls) { calls.push_back("second"); });
  EXPECT_EQ(hooks_.subscriberCount(*base_, "run"), 1u);
  EXPECT_EQ(swizzler_.refCount(*base_, "run"), 2);
  EXPECT_EQ(dispatch(*derived_), (std::vector<std::string>{"host", "first"}));

  swizzler_.uninstall(*base_, "run");
  EXPECT_EQ(hooks_.subscriberCount(*base_, "run"), 1u);
  swizzler_.uninstall(*base_, "run");
  EXPECT_EQ(hooks_.subscriberCount(*base_, "run"), 0u);
  EXPECT_EQ(dispatch(*base_), (std::vector<std::string>{"host"}));
  swizzler_.uninstall(*base_, "run");  // a third is ignored
  // The count stops at 0. At -1, the install below would only bring it back to 0.
  EXPECT_EQ(swizzler_.refCount(*base_, "run"), 0);

  // Installed again after the last user left.
  swizzler_.install<Hook>(*base_, "run", [](auto& calls) { calls.push_back("again"); });
  EXPECT_EQ(dispatch(*base_), (std::vector<std::string>{"host", "again"}));
}

// The uninstall takes out only the swizzler's own subscription, so "tracking" stays although it
// was added on top.
TEST_F(SwizzlerTest, AnotherUsersHookMadeLaterSurvivesTheUninstall) {
  swizzler_.install<Hook>(*base_, "run", [](auto& calls) { calls.push_back("recording"); });
  hooks_.subscribe<Hook>("SwizzlerTestBase", "run",
                         [](auto& calls) { calls.push_back("tracking"); });
  EXPECT_EQ(dispatch(*base_), (std::vector<std::string>{"host", "recording", "tracking"}));
  swizzler_.uninstall(*base_, "run");
  EXPECT_EQ(dispatch(*base_), (std::vector<std::string>{"host", "tracking"}));
}

// A failed install is not counted, so the uninstall that follows finds nothing to undo. This test
// uses the shared hooks, hence the last check that no subscriber is left there.
TEST_F(SwizzlerTest, AClassThatDoesNotRespondLogsAndKeepsNothing) {
  testing::LogCapture log;
  auto view = ClassRegistry::shared().lookup(ClassRegistry::kView);
  ASSERT_TRUE(view);
  VernaloScreenRecordingSwizzler platformSwizzler{MethodHooks::shared()};
  platformSwizzler.install<platform::ViewController::AppearanceHook>(
      *view, platform::ViewController::kViewDidAppear, [](platform::ViewController&, bool) {});
  EXPECT_EQ(log.count("Swizzle install failed for viewDidAppear: on UIView"), 1);
  EXPECT_EQ(platformSwizzler.refCount(*view, platform::ViewController::kViewDidAppear), 0);
  platformSwizzler.uninstall(*view, platform::ViewController::kViewDidAppear);  // nothing
  EXPECT_EQ(MethodHooks::shared().subscriberCount(*view, platform::ViewController::kViewDidAppear),
            0u);
}

}  // namespace
}  // namespace vernalo
