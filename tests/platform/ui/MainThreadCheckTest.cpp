/*
 * Checks that setting a view's frame from a second thread ends the process with a message naming
 * the method.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/MainThreadCheck.hpp"
#include "platform/ui/View.hpp"

namespace vernalo::platform {
namespace {

TEST(MainThreadCheckDeathTest, AViewChangedFromAnotherThreadStopsATestBuild) {
  if (!kUiThreadChecks) GTEST_SKIP() << "checks are off in this build";
  // This style runs the test program afresh for the child process instead of only forking it,
  // which suits a statement that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto view = View::make();
  EXPECT_DEATH(std::thread([&] {
                 view->setFrame({{0, 0}, {1, 1}});
               }).join(),
               "off the main thread: View::setFrame");
}

}  // namespace
}  // namespace vernalo::platform
