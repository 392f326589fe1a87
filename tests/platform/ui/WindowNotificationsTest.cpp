/*
 * Takes two windows and a keyboard window through one fixed script of shows, hides and application
 * events, and checks the exact list of notifications that each step posts. An observer on the
 * default centre writes a string into `posted` for each notification it receives, and the loop
 * empties that list before every step. The steps share the same windows and run in order, so an
 * expected list depends on the key window and the visibility that earlier steps left behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo::platform {
namespace {

// Records the names of the default centre's notifications, and the keyboard's end frame.
class WindowNotificationsTest : public ::testing::Test {
 protected:
  WindowNotificationsTest() {
    Application::shared().reset();
    // The callback holds `this`, so the token has to be kept and the observer removed before the
    // fixture goes away. Only notifications that carry an end frame get a " y=" suffix; the cast
    // to int drops any fraction, so a top edge of 508.0 reads "y=508".
    token = NotificationCenter::defaultCenter().addObserver("", [this](const Notification& note) {
      std::string entry = note.name;
      if (auto frame = note.userInfo.find(KeyboardWindow::kFrameEndKey);
          frame != note.userInfo.end())
        entry +=
            " y=" + std::to_string(static_cast<int>(std::any_cast<Rect>(frame->second).minY()));
      posted.push_back(entry);
    });
  }
  ~WindowNotificationsTest() override {
    NotificationCenter::defaultCenter().removeObserver(token);
    Application::shared().reset();
  }

  ObserverToken token;
  std::vector<std::string> posted;
};

struct Step {
  const char* what;
  std::function<void()> action;
  std::vector<std::string> expected;
};

TEST_F(WindowNotificationsTest, PostInThePlatformsOrder) {
  auto first = Window::make(Rect{{0, 0}, {390, 844}});
  auto second = Window::make(Rect{{0, 0}, {390, 844}});
  auto keyboard = KeyboardWindow::make();
  auto& app = Application::shared();
  const std::vector<Step> steps = {
      {"first window shows",
       [&] { first->makeKeyAndVisible(); },
       {"UIWindowDidBecomeVisibleNotification", "UIWindowDidBecomeKeyNotification"}},
      {"key again", [&] { first->makeKey(); }, {}},
      {"second becomes key",
       [&] { second->makeKeyAndVisible(); },
       {"UIWindowDidBecomeVisibleNotification", "UIWindowDidResignKeyNotification",
        "UIWindowDidBecomeKeyNotification"}},
      {"keyboard shows",
       [&] {
         // The keyboard's top at 508 plus its height of 336 reaches 844, the window's bottom edge.
         // The hide step therefore expects y=844, a frame that starts just below the window.
         keyboard->show(Rect{{0, 508}, {390, 336}});
       },
       {"UIWindowDidBecomeVisibleNotification", "UIKeyboardWillShowNotification y=508",
        "UIKeyboardDidShowNotification y=508"}},
      {"keyboard hides",
       [&] { keyboard->hide(); },
       {"UIKeyboardWillHideNotification y=844", "UIKeyboardDidHideNotification y=844"}},
      {"hidden again", [&] { keyboard->hide(); }, {}},
      {"a key window hides",
       [&] { second->makeHidden(); },
       {"UIWindowDidResignKeyNotification", "UIWindowDidBecomeHiddenNotification"}},
      {"first is key again", [&] { first->makeKey(); }, {"UIWindowDidBecomeKeyNotification"}},
      {"memory warning",
       [&] { app.receiveMemoryWarning(); },
       {"UIApplicationDidReceiveMemoryWarningNotification"}},
      {"termination", [&] { app.terminate(); }, {"UIApplicationWillTerminateNotification"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    posted.clear();
    step.action();
    EXPECT_EQ(posted, step.expected);
  }
  // `second` gave up key status when it was hidden, and `first` took it back only through its own
  // makeKey() call.
  EXPECT_EQ(app.keyWindow(), first);
  EXPECT_TRUE(first->isKeyWindow());
  EXPECT_FALSE(second->isKeyWindow());
  // Listed by level: the keyboard's window above the app's.
  EXPECT_EQ(app.windows(), (std::vector<std::shared_ptr<Window>>{first, second, keyboard}));
}

}  // namespace
}  // namespace vernalo::platform
