/*
 * Checks a replaceable method slot that counts its installs. The first hook stays current while
 * the count is above zero, and the slot empties when it returns to zero. Callers take the current
 * hook as an owning pointer, so their copy outlives the slot's.
 */
#include "platform/runtime/ExchangedMethod.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/AppDelegateHooks.hpp"

namespace vernalo::platform {
namespace {

using Hook = std::function<std::string()>;

TEST(ExchangedMethodTest, FirstInstallStaysInPlaceUntilTheLastUninstall) {
  ExchangedMethod<Hook> method;
  EXPECT_EQ(method.current(), nullptr);
  EXPECT_EQ(method.install([] { return std::string("first"); }), 1u);
  // A second exchange would put the original back; it only counts.
  EXPECT_EQ(method.install([] { return std::string("second"); }), 2u);
  EXPECT_EQ((*method.current())(), "first");
  EXPECT_EQ(method.uninstall(), 1u);
  ASSERT_NE(method.current(), nullptr);
  EXPECT_EQ((*method.current())(), "first");
  EXPECT_EQ(method.uninstall(), 0u);
  EXPECT_EQ(method.current(), nullptr);
  // Extra uninstalls are ignored; the next install takes effect again.
  EXPECT_EQ(method.uninstall(), 0u);
  EXPECT_EQ(method.install([] { return std::string("again"); }), 1u);
  EXPECT_EQ((*method.current())(), "again");
  // An empty hook is refused with 0 and leaves the count at 1.
  EXPECT_EQ(method.install(Hook{}), 0u);
  EXPECT_EQ(method.installCount(), 1u);
}

TEST(ExchangedMethodTest, ACallerKeepsTheHookItTookAcrossTheUninstall) {
  ExchangedMethod<Hook> method;
  // The string lives inside the hook, so calling it after the uninstall would read freed memory if
  // taken did not share ownership.
  method.install([text = std::string("kept alive")] { return text; });
  auto taken = method.current();
  method.uninstall();
  EXPECT_EQ(method.current(), nullptr);
  EXPECT_EQ((*taken)(), "kept alive");
}

TEST(ExchangedMethodTest, TheAppDelegateSlotIsOneProcessWideObject) {
  auto& slot = AppDelegateHooks::didRegisterForRemoteNotifications();
  EXPECT_EQ(&slot, &AppDelegateHooks::didRegisterForRemoteNotifications());
  // Since the slot is shared by the process, this holds only if earlier tests in the same run have
  // balanced their installs.
  EXPECT_EQ(slot.installCount(), 0u);
}

}  // namespace
}  // namespace vernalo::platform
