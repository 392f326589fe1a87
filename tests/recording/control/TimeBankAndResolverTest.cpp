/*
 * Checks two helpers of the recording: a bank of milliseconds that work is paid from, and the
 * resolver that finds the screen on top of a window. The bank runs on a clock the test moves by
 * hand, so its refills are exact. The resolver works on the shared application object, so its
 * tests build their windows on the main queue and reset the application before and after.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/NavigationController.hpp"
#include "recording/control/VernaloTimeBank.hpp"
#include "recording/control/VernaloTopScreenResolver.hpp"
#include "support/common/FixtureScreens.hpp"

namespace vernalo {
namespace {

using platform::Application;
using platform::ClassRegistry;
using platform::ViewController;

// The clock is in seconds and the bank refills 100 ms per second. Half a second after being
// emptied it holds 50: a request for 51 is refused and takes nothing, so 50 remain. Three more
// seconds would make 350, but the bank stops at 100.
TEST(TimeBank, SpendsAndRefillsUpToItsCapacity) {
  double now = 10;
  VernaloTimeBank bank(100, 100, [&] { return now; });
  EXPECT_TRUE(bank.tryConsume(100));
  EXPECT_DOUBLE_EQ(bank.tokensMs(), 0);
  EXPECT_FALSE(bank.tryConsume(1));
  EXPECT_TRUE(bank.tryConsume(0));
  now += 0.5;
  EXPECT_FALSE(bank.tryConsume(51));
  EXPECT_DOUBLE_EQ(bank.tokensMs(), 50);
  now += 3;
  EXPECT_TRUE(bank.tryConsume(0));
  EXPECT_DOUBLE_EQ(bank.tokensMs(), 100);
  EXPECT_TRUE(bank.tryConsume(100));
  now -= 5;  // a clock that went back adds nothing, but is the new reference
  EXPECT_FALSE(bank.tryConsume(1));
  now += 0.02;  // 2 ms back in the bank
  // The refused call before this took 8.5 as the new reference, so 8.52 adds 2 ms. Measured from
  // the earlier 13.5, the clock would still be behind and this would fail.
  EXPECT_TRUE(bank.tryConsume(1));
}

// The main loop is started once for the suite. The application is shared by the whole process, so
// a window left by one test would otherwise be seen by the next.
class TopScreenResolverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::MainLoop::startThread(); }
  TopScreenResolverTest() {
    onMain([] { Application::shared().reset(); });
  }
  ~TopScreenResolverTest() override {
    onMain([] { Application::shared().reset(); });
  }
  template <class F>
  void onMain(F&& f) {
    // Waits until the closure has run, which is what lets the tests capture locals by reference. A
    // failing ASSERT inside leaves only the closure, not the test body.
    platform::DispatchQueue::main().sync(std::forward<F>(f));
  }

  // Read through this on each call, so a test can change the answer after the resolver has been
  // built.
  bool swiftUIViews_ = false;
  VernaloTopScreenResolver resolver_{Application::shared(),
                                     [this](const platform::View&) { return swiftUIViews_; }};
};

// The path lists the containers passed on the way down, without the top screen itself. While the
// modal is up, the tab page beneath it is not echoed; the modal's class answers to its name
// without the module prefix.
TEST_F(TopScreenResolverTest, ATabsScreenPresentingAModalResolvesToTheModal) {
  onMain([&] {
    auto screen = testing::makeTabsScreen();
    auto modal = ViewController::make(ClassRegistry::shared().define(
        "FixtureApp.ModalViewController", ClassRegistry::kViewController));
    ASSERT_TRUE(screen.tabs->present(modal, false));
    ASSERT_EQ(resolver_.activeKeyWindow(), screen.window);
    auto resolved = resolver_.resolveTop(*screen.window);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->top, modal);
    ASSERT_EQ(resolved->path.size(), 1u);
    EXPECT_EQ(resolved->path[0], screen.tabs);
    EXPECT_TRUE(resolver_.echoes("ModalViewController"));
    EXPECT_TRUE(resolver_.echoes(screen.tabs->className()));
    EXPECT_FALSE(resolver_.echoes("HomeTab"));

    modal->dismiss(false);
    resolved = resolver_.resolveTop(*screen.window);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->top, screen.pages[0]);
    EXPECT_TRUE(resolver_.echoes("HomeTab"));
  });
}

// Without a key window there is nothing to resolve or echo. Being key is enough for
// activeKeyWindow, but resolveTop also needs a root controller.
TEST_F(TopScreenResolverTest, WindowsWithoutKeyOrRootResolveToNothing) {
  onMain([&] {
    EXPECT_EQ(resolver_.activeKeyWindow(), nullptr);
    EXPECT_FALSE(resolver_.echoes("Anything"));
    auto window = platform::Window::make();
    window->makeKeyAndVisible();
    EXPECT_EQ(resolver_.activeKeyWindow(), window);
    EXPECT_FALSE(resolver_.resolveTop(*window).has_value());
  });
}

TEST_F(TopScreenResolverTest, ASwiftUIHostLeadsIntoTheContainerItEmbeds) {
  onMain([&] {
    auto window = platform::Window::make();
    auto host = ViewController::make(ClassRegistry::shared().define(
        "SwiftUI.UIHostingController<Root>", ClassRegistry::kViewController));
    auto inner = ViewController::make();
    auto navigation = platform::NavigationController::make(inner);
    // The navigation controller is attached both as a child and through its view before either
    // resolve, so only the answer about SwiftUI views differs between the two.
    host->addChild(navigation);
    host->view()->addSubview(navigation->view());
    window->setRootViewController(host);
    window->makeKeyAndVisible();

    auto resolved = resolver_.resolveTop(*window);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->top, host);  // not a SwiftUI view: no hosted container

    swiftUIViews_ = true;
    resolved = resolver_.resolveTop(*window);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->top, inner);
    // Once the host is entered it becomes part of the path, ahead of the navigation controller it
    // embeds.
    EXPECT_EQ(resolved->path, (std::vector<std::shared_ptr<ViewController>>{host, navigation}));
  });
}

TEST_F(TopScreenResolverTest, AwaitsContentOfAnUndrawnSwiftUIHost) {
  onMain([&] {
    auto hosting =
        ClassRegistry::shared().define("_UIHostingView.Controller", ClassRegistry::kViewController);
    auto subclass = ClassRegistry::shared().define("HostApp.MyHost", "_UIHostingView.Controller");
    // This controller's view has not been asked for yet. It awaits content through its parent
    // class alone, while the SwiftUI answer is still false.
    EXPECT_TRUE(resolver_.awaitsContent(*ViewController::make(subclass)));
    EXPECT_FALSE(resolver_.awaitsContent(*ViewController::make()));

    auto loaded = ViewController::make(hosting);
    // Called only to load the view; from here on the answer depends on what the view is and
    // whether it has subviews.
    loaded->view();
    swiftUIViews_ = false;
    EXPECT_FALSE(resolver_.awaitsContent(*loaded));
    swiftUIViews_ = true;
    EXPECT_TRUE(resolver_.awaitsContent(*loaded));
    // One subview is enough to count as drawn, even though the view is still reported as
    // SwiftUI's.
    loaded->view()->addSubview(platform::View::make());
    EXPECT_FALSE(resolver_.awaitsContent(*loaded));
  });
}

}  // namespace
}  // namespace vernalo
