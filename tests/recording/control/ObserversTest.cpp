/*
 * Checks how the lifecycle, keyboard and window observers turn platform notifications into
 * callbacks. Each test installs an observer on the main queue, changes the application, keyboard
 * or screen state, and compares the names the callbacks have logged. Orientation changes pass
 * through a settling delay, which the tests step through on a manual clock. After an uninstall, or
 * once the observer is released, nothing more may be logged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/Window.hpp"
#include "recording/control/VernaloScreenRecordingKeyboardObserver.hpp"
#include "recording/control/VernaloScreenRecordingLifecycleObserver.hpp"
#include "recording/control/VernaloScreenRecordingWindowObserver.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using platform::Application;
using platform::InterfaceOrientation;
using platform::NotificationCenter;
using platform::Screen;
using testing::drain;

// The application and the main screen are shared by the whole process, so they are reset on the
// main queue both before and after each test; otherwise one test's orientation or state would leak
// into the next.
class ObserversTest : public testing::ManualClockTest {
 protected:
  ObserversTest() {
    onMain([] {
      Application::shared().reset();
      Screen::main().reset();
    });
  }
  ~ObserversTest() override {
    onMain([] {
      Application::shared().reset();
      Screen::main().reset();
    });
  }
  template <class F>
  void onMain(F&& f) {
    platform::DispatchQueue::main().sync(std::forward<F>(f));
  }
  // Moves the clock in one jump and then waits for the main queue, so callbacks that came due have
  // run before the test looks at calls_.
  void advance(platform::Clock::Duration d) {
    clock->advance(d);
    drain(platform::DispatchQueue::main());
  }
  void append(const char* what) { calls_.emplace_back(what); }

  // Callbacks fill this on the main queue. The test thread reads it after a sync call or a drain,
  // when no callback is running.
  std::vector<std::string> calls_;
};

TEST_F(ObserversTest, ForegroundOnlyAfterAReportedBackground) {
  auto observer = std::make_shared<VernaloScreenRecordingLifecycleObserver>(
      NotificationCenter::defaultCenter(), [this] { append("foreground"); },
      [this] { append("background"); });
  onMain([&] {
    observer->install();
    observer->install();  // a second install registers nothing new
    auto& app = Application::shared();
    app.setApplicationState(Application::State::inactive);
    app.setApplicationState(Application::State::active);  // launch or interruption: nothing
    EXPECT_TRUE(calls_.empty());
    // One trip to the background earns one foreground call. The following change from inactive to
    // active adds none, because no new background came before it.
    app.setApplicationState(Application::State::background);
    app.setApplicationState(Application::State::active);
    app.setApplicationState(Application::State::inactive);
    app.setApplicationState(Application::State::active);
    EXPECT_EQ(calls_, (std::vector<std::string>{"background", "foreground"}));
    observer->uninstall();
    app.setApplicationState(Application::State::background);
    EXPECT_EQ(calls_.size(), 2u);
  });
}

TEST_F(ObserversTest, KeyboardShowAndHideEachSettle) {
  auto observer = std::make_shared<VernaloScreenRecordingKeyboardObserver>(
      NotificationCenter::defaultCenter(), [this] { append("keyboard"); });
  onMain([&] {
    observer->install();
    auto keyboard = platform::KeyboardWindow::make();
    keyboard->show();
    keyboard->hide();
    // Checked inside the same main-queue block, so both calls must have arrived without waiting
    // for a later turn.
    EXPECT_EQ(calls_, (std::vector<std::string>{"keyboard", "keyboard"}));
    observer->uninstall();
  });
}

TEST_F(ObserversTest, NotificationsPostedOffMainArriveOnMain) {
  auto observer = std::make_shared<VernaloScreenRecordingKeyboardObserver>(
      NotificationCenter::defaultCenter(), [this] {
        EXPECT_TRUE(platform::MainLoop::isMainThread());
        append("keyboard");
      });
  onMain([&] { observer->install(); });
  // Posted from the test's thread, so the observer has to move the call to the main queue; the
  // drain waits for it.
  NotificationCenter::defaultCenter().post(platform::KeyboardWindow::kDidShowNotification);
  drain(platform::DispatchQueue::main());
  EXPECT_EQ(calls_.size(), 1u);
  onMain([&] { observer->uninstall(); });
}

TEST_F(ObserversTest, AReleasedObserverObservesNothing) {
  auto observer = std::make_shared<VernaloScreenRecordingKeyboardObserver>(
      NotificationCenter::defaultCenter(), [this] { append("keyboard"); });
  onMain([&] { observer->install(); });
  // Released without an uninstall: letting go of the last reference must be enough to end the
  // observation.
  observer.reset();
  NotificationCenter::defaultCenter().post(platform::KeyboardWindow::kDidShowNotification);
  drain(platform::DispatchQueue::main());
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ObserversTest, OrientationChangesSettleOnce) {
  auto observer = std::make_shared<VernaloScreenRecordingWindowObserver>(
      NotificationCenter::defaultCenter(), [this] { append("window"); },
      [this] { append("orientation"); });
  onMain([&] {
    observer->install();
    Screen::main().setOrientation(InterfaceOrientation::landscapeLeft);
  });
  advance(200ms);
  onMain([] { Screen::main().setOrientation(InterfaceOrientation::portrait); });
  // The second rotation, at 200 ms, restarts the 400 ms delay. At 599 ms nothing may have been
  // logged, although a delay counted from the first rotation would have ended at 400 ms. The call
  // comes at 600 ms, once for both rotations.
  advance(399ms);
  EXPECT_TRUE(calls_.empty());
  advance(1ms);
  EXPECT_EQ(calls_, std::vector<std::string>{"orientation"});
  advance(2s);
  EXPECT_EQ(calls_.size(), 1u);

  // A window becoming visible is reported without any settling delay, so the clock need not move.
  onMain([&] { platform::Window::make()->makeKeyAndVisible(); });
  EXPECT_EQ(calls_.back(), "window");
  onMain([&] { observer->uninstall(); });
}

TEST_F(ObserversTest, UninstallCancelsAPendingSettle) {
  auto observer = std::make_shared<VernaloScreenRecordingWindowObserver>(
      NotificationCenter::defaultCenter(), [] {}, [this] { append("orientation"); });
  onMain([&] {
    observer->install();
    Screen::main().setOrientation(InterfaceOrientation::landscapeRight);
  });
  advance(100ms);
  // At 100 ms the delay is still running. The uninstall has to cancel it, or the second that
  // follows would log an orientation call.
  onMain([&] { observer->uninstall(); });
  advance(1s);
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace vernalo
