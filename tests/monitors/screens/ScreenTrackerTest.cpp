// Automatic screen tracking through a host app on the UI layer: which controllers are screens, what
// they are called, and the appearance subscriptions beside other subscribers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vernalo/ScreenTrackable.hpp>

#include "api/SdkSettings.hpp"
#include "monitors/screens/ScreenFixture.hpp"
#include "monitors/screens/ScreenTracker.hpp"
#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/TabBarController.hpp"
#include "platform/ui/Window.hpp"
#include "recording/control/VernaloAppearancePublisher.hpp"
#include "recording/control/VernaloPublisherSlots.hpp"
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using platform::ClassRegistry;
using platform::NavigationController;
using platform::TabBarController;
using platform::ViewController;
using platform::Window;
using ::testing::UnorderedElementsAreArray;

// These tests drive a screen tracker the way a host app would: they show controllers in windows on
// the main thread and compare the events that reach the test's collector. The fixture stores the
// settings, then creates the screen timing and the tracker that works on it, and keeps every shown
// window alive until the test ends. Events arrive some time after a controller is shown, so the
// tests wait for the expected ones before comparing, and they compare whole lists so that a
// surplus event fails too.
std::shared_ptr<const platform::ClassInfo> classNamed(const std::string& name,
                                                      const char* superclass) {
  return ClassRegistry::shared().define(name, superclass);
}

// A host controller of class `name` (registered under UIViewController at first use).
std::shared_ptr<ViewController> controller(const std::string& name) {
  return ViewController::make(classNamed(name, ClassRegistry::kViewController));
}

// A host controller that names its own screen.
class CheckoutController final : public ViewController, public ScreenTrackable {
 public:
  // The class name and the screen name travel separately: the naming test expects
  // "CheckoutController" as the class beside "Checkout step 1" as the name, with no suffix cut
  // from either.
  CheckoutController()
      : ViewController(classNamed("CheckoutController", ClassRegistry::kViewController)) {}
  std::string screenName() const override { return "Checkout step 1"; }
};

// A host controller that lets its view go as soon as it appeared.
class UnloadingController final : public ViewController {
 public:
  UnloadingController()
      : ViewController(classNamed("UnloadingViewController", ClassRegistry::kViewController)) {}
  // With its view set to null on appearance, this controller stands for one that has nothing on
  // screen any more, and the tests below expect no screen view for it.
  void viewDidAppear(bool) override { setView(nullptr); }
};

class ScreenTrackerTest : public ScreenTest {
 public:
  ScreenTrackerTest() {
    SdkSettings settings;
    settings.analyticsSettings.activityLifeCycleObservationEnabled = true;
    // The settings must be stored before tracking is switched on below: enabling with this flag
    // false leaves the tracker off, as a later test checks.
    Storage::set(StorageKey::lastKnownSdkSettings, settings);
    onMain([this] {
      // The application object is shared by the whole process, so whatever an earlier test left in
      // it is dropped before the tracker subscribes.
      platform::Application::shared().reset();
      timing = ScreenTimeTracker::create(screenEvents);
      tracker = std::make_unique<ScreenTracker>(*timing, screenEvents);
      tracker->enableScreenTracking();
    });
    // The port hands out the very timing object the tracker uses. Capturing a copy of the shared
    // pointer keeps that object alive for as long as the port can be asked for it.
    makeFacade(std::make_shared<ScreenTimingPort>(
        [timing = timing]() -> ScreenTimeTracker& { return *timing; }));
  }
  ~ScreenTrackerTest() override {
    // The test's screen timing back to no current screen, its last screen sent by this test; the
    // tracker's subscriptions end on the main thread.
    onMain([this] {
      // The order matters: going to the background ends the current screen and sends its time,
      // which needs the tracker still subscribed, so the tracker goes last.
      windows.clear();
      platform::Application::shared().setApplicationState(platform::Application::State::background);
      platform::Application::shared().reset();
      tracker.reset();
    });
  }

  // Shows `root` in a new key window, on the main thread.
  void show(std::shared_ptr<ViewController> root) {
    onMain([&] {
      auto window = Window::make();
      window->setRootViewController(std::move(root));
      window->makeKeyAndVisible();
      // Windows pile up here until the destructor, so an earlier window and its controllers
      // outlive the showing of the next one.
      windows.push_back(std::move(window));
    });
  }
  // A host controller made on the main thread.
  static std::shared_ptr<ViewController> make(const std::string& name) {
    std::shared_ptr<ViewController> made;
    // The lambda writes to a local by reference, so this relies on onMain returning only after the
    // lambda has run.
    onMain([&] { made = controller(name); });
    return made;
  }
  // The screen views sent so far.
  std::vector<SentEvent> screenViews() {
    std::vector<SentEvent> views;
    for (auto& event : sent()) {
      // Screen time events are left out, so tests can compare the views alone, in the order they
      // were sent.
      if (event.name == "tremok_screen_view") views.push_back(std::move(event));
    }
    return views;
  }

  std::vector<std::shared_ptr<Window>> windows;
  // The trackers under test, over the process's application and its default centre.
  std::shared_ptr<ScreenTimeTracker> timing;
  std::unique_ptr<ScreenTracker> tracker;
};

TEST_F(ScreenTrackerTest, AScreenIsNamedAfterItsClassOrItsOwnName) {
  struct Case {
    const char* what;
    // A factory instead of a finished controller: the rows are built on the test's thread, while
    // the controllers have to be made inside onMain.
    std::function<std::shared_ptr<ViewController>()> make;
    SentEvent expected;
  };
  // The name is the class name less a trailing "ViewController": "HomeViewController" gives
  // "Home", "Settings" stays as it is, and "ViewController" is all suffix and gives an empty name.
  const std::vector<Case> cases = {
      {"inside a navigation controller, less its suffix",
       [] { return NavigationController::make(controller("HomeViewController")); },
       screenView("HomeViewController", "Home")},
      {"named just ViewController", [] { return controller("ViewController"); },
       screenView("ViewController", "")},
      {"without the suffix", [] { return controller("Settings"); },
       screenView("Settings", "Settings")},
      {"its own name", [] { return std::make_shared<CheckoutController>(); },
       screenView("CheckoutController", "Checkout step 1")},
      {"a tab of a tab container",
       [] { return TabBarController::make({controller("FeedViewController")}); },
       screenView("FeedViewController", "Feed")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // Without this the previous row's view would satisfy the wait at once and the list would hold
    // two views instead of one.
    collector.clearRequests();
    std::shared_ptr<ViewController> root;
    onMain([&] { root = row.make(); });
    show(root);
    ASSERT_TRUE(eventually([&] { return !screenViews().empty(); }));
    // Exactly one view is expected, so a navigation or tab container that sent one for itself
    // beside its content would fail here.
    EXPECT_EQ(screenViews(), std::vector{row.expected});
  }
}

TEST_F(ScreenTrackerTest, ControllersThatAreNoScreensGiveNoEvent) {
  struct Case {
    std::string what;  // the class that must not be sent
    std::function<std::shared_ptr<ViewController>()> make;
  };
  std::vector<Case> cases;
  // The names come from the tracker's own list, so a class added there is covered without touching
  // this test.
  for (auto ignored : ScreenTracker::kIgnoredControllerClasses) {
    const std::string name(ignored);
    cases.push_back({name, [name] { return controller(name); }});
  }
  cases.push_back({"UINavigationController", [] { return NavigationController::make(); }});
  cases.push_back({"UITabBarController", [] { return TabBarController::make(); }});
  cases.push_back({"_PrivateViewController", [] { return controller("_PrivateViewController"); }});
  // Only the child must stay silent; its parent is an ordinary screen, which is why the final
  // check lets "CardViewController" through.
  cases.push_back({"BadgeViewController", [] {
                     auto parent = controller("CardViewController");
                     parent->addChild(controller("BadgeViewController"));
                     return parent;
                   }});
  cases.push_back(
      {"UnloadingViewController", [] { return std::make_shared<UnloadingController>(); }});

  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    std::shared_ptr<ViewController> root;
    onMain([&] { root = row.make(); });
    show(root);
  }
  // A screen shown last: everything before it has been sent once it arrives.
  show(make("LastViewController"));
  ASSERT_TRUE(eventually([&] {
    for (const auto& view : screenViews()) {
      if (view.parameters.at("screen_class") == "LastViewController") return true;
    }
    return false;
  }));
  for (const auto& event : screenViews()) {
    const auto& cls = event.parameters.at("screen_class");
    EXPECT_TRUE(cls == "CardViewController" || cls == "LastViewController") << cls;
  }
}

TEST_F(ScreenTrackerTest, TheForegroundMakesTheTopControllerCurrentWithoutAScreenView) {
  // The pushed controller is on top when the app returns, so it, and not the root
  // "HomeViewController", must become current again.
  std::shared_ptr<NavigationController> nav;
  onMain([&] { nav = NavigationController::make(controller("HomeViewController")); });
  show(nav);
  onMain([&] { nav->pushViewController(controller("OrdersViewController"), false); });
  clock->advance(3s);
  onMain([] {
    platform::Application::shared().setApplicationState(platform::Application::State::background);
  });
  // These 60 seconds fall between background and active and must appear in no screen's time.
  clock->advance(60s);
  onMain([] {
    platform::Application::shared().setApplicationState(platform::Application::State::active);
  });
  clock->advance(2s);
  show(make("ProfileViewController"));
  // Three views and three times. Home lasts 0 ms because the clock stands still until Orders is
  // pushed; Orders gets 3000 ms before the background and 2000 ms after it, the second time under
  // its full class name. Profile is still current, so it has no time yet.
  EXPECT_THAT(sent(6), UnorderedElementsAreArray(
                           {screenView("HomeViewController", "Home"),
                            screenTime("HomeViewController", "Home", 0),
                            screenView("OrdersViewController", "Orders"),
                            screenTime("OrdersViewController", "Orders", 3000),
                            screenView("ProfileViewController", "Profile"),
                            screenTime("OrdersViewController", "OrdersViewController", 2000)}));
}

TEST_F(ScreenTrackerTest, SubscriptionsStayOneAcrossSwitchesAndBesideAnotherSubscriber) {
  // Two rounds of off and on end with tracking on. A subscription left over from either round
  // would send each screen twice and break the exact list below.
  onMain([this] {
    tracker->disableScreenTracking();
    tracker->enableScreenTracking();
    tracker->disableScreenTracking();
    tracker->enableScreenTracking();
    // Screen recording's subscriber comes and goes on the same entry.
    const auto other = ViewController::subscribeAppearance(ViewController::kViewDidAppear,
                                                           [](ViewController&, bool) {});
    platform::MethodHooks::shared().unsubscribe(other);
  });
  show(make("HomeViewController"));
  // Waiting for Home before showing Search fixes the order the comparison relies on.
  ASSERT_TRUE(eventually([&] { return !screenViews().empty(); }));
  show(make("SearchViewController"));
  ASSERT_TRUE(eventually([&] { return screenViews().size() >= 2; }));
  EXPECT_EQ(screenViews(), (std::vector{screenView("HomeViewController", "Home"),
                                        screenView("SearchViewController", "Search")}));

  // Settings that do not allow tracking leave it off when switched on.
  SdkSettings settings;
  settings.analyticsSettings.activityLifeCycleObservationEnabled = false;
  Storage::set(StorageKey::lastKnownSdkSettings, settings);
  onMain([this] {
    // Tracking is already on from before, so it is switched off first to make the next call a
    // fresh start under the new settings.
    tracker->disableScreenTracking();
    tracker->enableScreenTracking();
  });
  EXPECT_FALSE(tracker->isEnabled());
  // The baseline is taken after the switch, so what the earlier screens logged does not count
  // against the hidden one.
  const int before = logged.load();
  show(make("HiddenViewController"));
  EXPECT_EQ(logged.load(), before) << "tracking off";
}

TEST_F(ScreenTrackerTest, ScreenViewsFlowWhileRecordingsAppearancePublisherComesAndGoes) {
  VernaloScreenRecordingSwizzler hooks(platform::MethodHooks::shared());
  VernaloPublisherSlots slots;
  int appearances = 0;
  // Declared after the hooks, the slots and the counter it refers to, so it would be destroyed
  // before them even if an assertion ended the test early.
  std::unique_ptr<VernaloAppearancePublisher> publisher;
  onMain([&] {
    publisher = std::make_unique<VernaloAppearancePublisher>(
        hooks, slots, [&](ViewController&) { ++appearances; });
    publisher->install();
  });
  show(make("HomeViewController"));
  ASSERT_TRUE(eventually([&] { return screenViews().size() >= 1; }));
  onMain([&] { publisher->uninstall(); });
  show(make("SearchViewController"));
  ASSERT_TRUE(eventually([&] { return screenViews().size() >= 2; }));
  onMain([&] { publisher->install(); });
  show(make("ProfileViewController"));
  ASSERT_TRUE(eventually([&] { return screenViews().size() >= 3; }));
  // Once the publisher is gone on the main thread, its callback can no longer change the counter
  // that is read below.
  onMain([&] { publisher.reset(); });

  EXPECT_EQ(screenViews(), (std::vector{screenView("HomeViewController", "Home"),
                                        screenView("SearchViewController", "Search"),
                                        screenView("ProfileViewController", "Profile")}));
  // Home and Profile were shown while the publisher was installed and Search while it was not, so
  // it counts two appearances where the tracker sends three views.
  EXPECT_EQ(appearances, 2);
}

}  // namespace
}  // namespace vernalo::testing
