// The passive recognizer on every window: attached once per window, never to keyboard windows,
// invisible to the app's own controls, and gone after uninstall.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/touch/PanGestureRecognizer.hpp"
#include "recording/capture/VernaloTouchObservation.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/common/TouchTestSupport.hpp"

namespace vernalo {
namespace {

using platform::ClassRegistry;
using platform::TouchPhase;
using platform::Window;

// Checks which windows get the observer's touch recognizer and that the app's controls keep
// working under it. An install attaches to the windows already there and listens for notifications
// about later ones; uninstall undoes both. Tests therefore create some windows before the install
// and some after it, and count the observer's recognizers on each. Touches that reach the
// recognizer are logged through the callback as a number of fingers. The observer and the windows
// are used on the main thread, except where a test posts from another thread on purpose.
class TouchObservationTest : public platform::testing::MainThreadTouchTest {
 protected:
  // The notification centre is shared by the whole process, and the callback points at this
  // fixture. An observer left installed would go on reacting in later tests, so it is removed
  // before the base is taken down. The check covers a test that ends before it has made one.
  void TearDown() override {
    onMain([this] {
      if (observer) observer->uninstall();
      observer.reset();
    });
    MainThreadTouchTest::TearDown();
  }
  // Only builds the observer. Each test installs it itself, because what exists before the install
  // matters.
  void makeObserver() {
    onMain([this] {
      observer = std::make_shared<VernaloTouchWindowObserver>(
          platform::NotificationCenter::defaultCenter(),
          [this](const platform::TouchSet& touches) { deliveries.push_back(touches.size()); });
    });
  }
  // Counts only the observer's own recognizers, not those the app or the window added.
  std::size_t oursOn(const std::shared_ptr<Window>& window) {
    return onMain([&] { return observer->ours(*window).size(); });
  }

  std::shared_ptr<VernaloTouchWindowObserver> observer;
  // One entry per delivery, holding how many touches came with it.
  std::vector<std::size_t> deliveries;
};

TEST_F(TouchObservationTest, InstallingTwiceAttachesOneRecognizerPerWindowAndOnePairOfObservers) {
  testing::LoginScreen login;
  testing::ListScreen list;
  onMain([&] {
    login = testing::makeLoginScreen();
    list = testing::makeListScreen();
  });
  retain(login.window);
  retain(list.window);
  makeObserver();
  onMain([&] {
    // Both windows exist already, so the install itself must find them. The second call must add
    // nothing: one recognizer each, and two observations rather than four.
    observer->install();
    observer->install();
  });
  EXPECT_EQ(oursOn(login.window), 1u);
  EXPECT_EQ(oursOn(list.window), 1u);
  EXPECT_EQ(observer->observationCount(), 2u);

  // A window shown later is attached by the notifications, once.
  auto later = onMain([] {
    auto window = Window::make();
    window->makeKeyAndVisible();
    return window;
  });
  retain(later);
  EXPECT_EQ(oursOn(later), 1u);
  // Attaching by hand to a window that already has the recognizer must change nothing.
  onMain([&] { observer->attach(later); });
  EXPECT_EQ(oursOn(later), 1u);

  // The recognizer is passive and simultaneous with everything, as its delegate says.
  onMain([&] {
    auto recognizer = observer->ours(*login.window).front();
    EXPECT_FALSE(recognizer->cancelsTouchesInView());
    EXPECT_FALSE(recognizer->delaysTouchesBegan());
    EXPECT_FALSE(recognizer->delaysTouchesEnded());
    EXPECT_FALSE(recognizer->requiresExclusiveTouchType());
    EXPECT_EQ(recognizer->allowedTouchTypes().size(), 4u);
    // Checked against the list's own pan recognizer, because scrolling would suffer first if the
    // two excluded each other or one waited for the other.
    EXPECT_TRUE(recognizer->mayRecognizeSimultaneously(*list.list->panGestureRecognizer()));
    EXPECT_FALSE(recognizer->waitsForFailureOf(*list.list->panGestureRecognizer()));
  });
}

struct KeyboardName {
  const char* name;
  bool keyboard;
};

// Leading underscores are passed over before the name is tested for UI. A module prefix such as
// "HostApp." or "My" puts something else in front, so those names do not count. With "___" nothing
// is left after the underscores.
TEST(KeyboardWindowsTest, NamesStartingWithUIAndNamingAKeyboardOrTextEffects) {
  const std::vector<KeyboardName> cases = {
      {"UIRemoteKeyboardWindow", true},    {"__UITextEffectsWindow", true},
      {"_UIKeyboardWindow", true},         {"UIWindow", false},
      {"HostApp.UIKeyboardWindow", false}, {"MyKeyboardWindow", false},
      {"UIEditingOverlayWindow", false},   {"___", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VernaloKeyboardWindows::isKeyboardClassName(c.name), c.keyboard) << c.name;
  }
}

TEST_F(TouchObservationTest, KeyboardWindowsByOwnClassOrASuperclassBelowTheWindowGetNone) {
  struct Case {
    const char* cls;
    // The class the row's window class is derived from. It can decide alone:
    // "HostApp.CustomKeyboardWindow" does not match by its own name but is refused for its
    // keyboard superclass.
    const char* superclass;
    bool attached;
  };
  const std::vector<Case> cases = {
      {"UIWindow", "UIView", true},
      {"_UITextEffectsHostWindowLike", ClassRegistry::kWindow, false},
      {"HostApp.CustomKeyboardWindow", platform::KeyboardWindow::kClassName, false},
      {"HostApp.UIKeyboardLookalikeWindow", ClassRegistry::kWindow, true},
      {"HostApp.PlainWindow", ClassRegistry::kWindow, true},
  };
  makeObserver();
  // Installed before any window of this test is shown, so each one reaches the observer through
  // the notifications.
  onMain([&] { observer->install(); });
  auto keyboard = onMain([] {
    auto window = platform::KeyboardWindow::make();
    window->show();
    return window;
  });
  retain(keyboard);
  EXPECT_EQ(oursOn(keyboard), 0u);
  for (const auto& c : cases) {
    auto window = onMain([&] {
      auto& registry = ClassRegistry::shared();
      // A row may name the keyboard class as its superclass, so that class has to be registered
      // before define is called. Making a window is the way to get it there when the lookup finds
      // nothing.
      if (!registry.lookup(platform::KeyboardWindow::kClassName)) platform::KeyboardWindow::make();
      auto window = Window::make(std::nullopt, registry.define(c.cls, c.superclass));
      window->makeKeyAndVisible();
      return window;
    });
    retain(window);
    EXPECT_EQ(oursOn(window), c.attached ? 1u : 0u) << c.cls;
  }
}

TEST_F(TouchObservationTest, TheSignInButtonFiresOnceUnderTheRecognizer) {
  testing::LoginScreen login;
  int fired = 0;
  onMain([&] {
    login = testing::makeLoginScreen();
    retain(login.window);
    // Counts the calls, so both a lost tap and a doubled one show up.
    login.signIn->addAction(platform::ControlEvents::touchUpInside,
                            [&fired](platform::Control&, platform::ControlEvents) { ++fired; });
  });
  makeObserver();
  onMain([&] { observer->install(); });
  // Touches are sent in window coordinates, so the button's centre is converted first.
  const auto centre = onMain([&] { return testing::centreInWindow(*login.signIn); });
  send(login.window, TouchPhase::began, {centre});
  send(login.window, TouchPhase::ended, {centre});
  EXPECT_EQ(fired, 1);
  // The recognizer saw the same tap as the button: one finger beginning, then one finger ending.
  EXPECT_EQ(deliveries, (std::vector<std::size_t>{1, 1}));
}

TEST_F(TouchObservationTest, AfterUninstallNoRecognizerOfOursRemainsAndNotificationsAttachNothing) {
  testing::LoginScreen login;
  auto watcher = std::make_shared<platform::testing::WatchingRecognizer>();
  onMain([&] {
    login = testing::makeLoginScreen();
    // A recognizer of the app's own, added before the install, to show that uninstall removes only
    // what the observer added.
    platform::addGestureRecognizer(*login.window, watcher);
  });
  retain(login.window);
  makeObserver();
  onMain([&] {
    observer->install();
    observer->uninstall();
  });
  EXPECT_EQ(oursOn(login.window), 0u);
  EXPECT_EQ(observer->observationCount(), 0u);
  onMain([&] {
    const auto left = platform::gestureRecognizers(*login.window);  // the app's own stays
    EXPECT_NE(std::find(left.begin(), left.end(), watcher), left.end());
    auto later = Window::make();
    retain(later);
    // Shown after the uninstall: an observer still listening would attach here.
    later->makeKeyAndVisible();
    EXPECT_TRUE(observer->ours(*later).empty());
    // Becoming key is tried on the old window too, since it could bring the recognizer back where
    // it had been removed.
    login.window->makeKey();
    EXPECT_TRUE(observer->ours(*login.window).empty());
  });
  // Installed again, it starts over; a notification posted off the main thread is ignored.
  onMain([&] { observer->install(); });
  // Made on the main thread but not shown, so the post below is the only notice the observer gets
  // of it.
  auto offMain = onMain([] { return Window::make(); });
  retain(offMain);
  platform::NotificationCenter::defaultCenter().post(Window::kDidBecomeVisibleNotification,
                                                     offMain);
  EXPECT_EQ(oursOn(offMain), 0u);
  // One, not two: the earlier install left nothing on this window that the new one could add to.
  EXPECT_EQ(oursOn(login.window), 1u);
}

}  // namespace
}  // namespace vernalo
