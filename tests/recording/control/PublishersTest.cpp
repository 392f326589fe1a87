/*
 * Runs the appearance and redraw publishers on the platform's method hooks and checks who is
 * called, in what order and for how long. The publishers of a test share one swizzler, which
 * counts their hold on a hooked method, and one set of slots, which names the publisher that
 * receives the calls. Installing takes both and uninstalling or destroying gives them back. Hooks
 * are process-wide, so each test has to leave none behind, and installs and removals run on the
 * main queue through `onMain`.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/runtime/ClassInfo.hpp"
#include "platform/runtime/MethodHooks.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/Window.hpp"
#include "recording/control/VernaloAppearancePublisher.hpp"
#include "recording/control/VernaloPublisherSlots.hpp"
#include "recording/control/VernaloRedrawPublisher.hpp"
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo {
namespace {

using platform::ClassRegistry;
using platform::MethodHooks;
using platform::View;
using platform::ViewController;
using testing::drain;

// A host controller whose own viewDidAppear leaves a mark.
class HostController final : public ViewController {
 public:
  // Defines a class name of its own under the base controller class, so the log can tell this
  // controller from a plain one. The vector is held by reference and has to outlive the
  // controller.
  explicit HostController(std::vector<std::string>& calls)
      : ViewController(ClassRegistry::shared().define("PublisherTestHostController",
                                                      ClassRegistry::kViewController)),
        calls_(calls) {}
  void viewDidAppear(bool) override { calls_.push_back("host"); }

 private:
  std::vector<std::string>& calls_;
};

class PublishersTest : public testing::ManualClockTest {
 protected:
  PublishersTest() {
    // Registers the view methods before any test installs a publisher on them, and looks up the
    // class records that the subscriber counts are taken from.
    onMain([this] {
      View::registerPlatformMethods();
      controllerClass_ = ClassRegistry::shared().lookup(ClassRegistry::kViewController);
      viewClass_ = ClassRegistry::shared().lookup(ClassRegistry::kView);
    });
  }
  ~PublishersTest() override {
    // The application object is shared by the whole process, so a window shown by one test must
    // not stay for the next.
    onMain([] { platform::Application::shared().reset(); });
  }

  static void onMain(const std::function<void()>& block) {
    // Returns only after the block has run, which is why the blocks can capture a test's locals by
    // reference.
    platform::DispatchQueue::main().sync(block);
  }

  // Counts subscribers across the process, not just this fixture's, so tests compare it with a
  // count taken before they install.
  std::size_t appearanceSubscribers() const {
    return MethodHooks::shared().subscriberCount(*controllerClass_, ViewController::kViewDidAppear);
  }
  // Delivers an appearance of `controller` to the entry's subscribers, as the platform does.
  static void appear(ViewController& controller) {
    // The empty block stands in for the host's method, so only subscribers can leave a mark in the
    // log.
    MethodHooks::shared().dispatch<ViewController::AppearanceHook>(
        controller.classInfo(), ViewController::kViewDidAppear, [] {}, controller, false);
  }
  // The name is captured by value because the callback outlives this call. The callback also
  // writes to the fixture, so the publisher must be gone before the fixture is.
  std::unique_ptr<VernaloAppearancePublisher> appearancePublisher(const std::string& name) {
    return std::make_unique<VernaloAppearancePublisher>(
        swizzler_, slots_, [this, name](ViewController& controller) {
          calls_.push_back(name + ":" + controller.className());
        });
  }

  VernaloScreenRecordingSwizzler swizzler_{MethodHooks::shared()};
  VernaloPublisherSlots slots_;
  std::shared_ptr<const platform::ClassInfo> controllerClass_;
  std::shared_ptr<const platform::ClassInfo> viewClass_;
  std::vector<std::string> calls_;
};

TEST_F(PublishersTest, PresentingRunsTheHostsViewDidAppearFirstThenOnAppearOnce) {
  std::unique_ptr<VernaloAppearancePublisher> publisher;
  onMain([&] {
    auto window = platform::Window::make(platform::Rect{0, 0, 390, 844});
    window->setRootViewController(ViewController::make());
    window->makeKeyAndVisible();
    publisher = appearancePublisher("appear");
    publisher->install();
    // Drops whatever was logged while the window was set up, so the final list covers the
    // presentation alone.
    calls_.clear();
    // A failed ASSERT leaves only this block, not the test; the checks after it still run.
    ASSERT_TRUE(
        window->rootViewController()->present(std::make_shared<HostController>(calls_), false));
  });
  // Lets work queued by the presentation finish while the publisher is still installed; a second
  // report would show up in the list.
  drain(platform::DispatchQueue::main());
  onMain([&] { publisher.reset(); });
  EXPECT_EQ(calls_, (std::vector<std::string>{"host", "appear:PublisherTestHostController"}));
}

TEST_F(PublishersTest, TheLastPublisherToLeaveTakesTheRecordingSubscriptionWithIt) {
  onMain([this] {
    const auto before = appearanceSubscribers();
    auto publisher = appearancePublisher("only");
    publisher->install();
    publisher->install();  // counted once
    EXPECT_EQ(appearanceSubscribers(), before + 1);
    // Two installs of one publisher hold a single reference, so the one uninstall below is enough
    // to drop the subscription.
    EXPECT_EQ(swizzler_.refCount(*controllerClass_, ViewController::kViewDidAppear), 1);
    publisher->uninstall();
    EXPECT_EQ(appearanceSubscribers(), before);
    EXPECT_EQ(slots_.appearance, nullptr);

    // Destroying an installed publisher uninstalls it.
    publisher->install();
    publisher.reset();
    EXPECT_EQ(appearanceSubscribers(), before);
    EXPECT_EQ(slots_.appearance, nullptr);
    auto controller = ViewController::make();
    // With the publisher destroyed, an appearance must not reach its callback, which would
    // otherwise run on a dead object.
    appear(*controller);
    EXPECT_TRUE(calls_.empty());
  });
}

TEST_F(PublishersTest, ASecondPublisherTakesTheSlotAndKeepsTheSubscriptionWhenTheFirstLeaves) {
  onMain([this] {
    const auto before = appearanceSubscribers();
    auto first = appearancePublisher("first");
    auto second = appearancePublisher("second");
    auto controller = ViewController::make();
    first->install();
    appear(*controller);
    // Only the newest publisher is called from here on: the next appearance logs "second" once and
    // "first" not at all.
    second->install();
    appear(*controller);
    // The leaving publisher must not clear a slot that now belongs to the second, nor drop the
    // subscription the second still needs.
    first->uninstall();
    appear(*controller);
    EXPECT_EQ(appearanceSubscribers(), before + 1);
    EXPECT_TRUE(first->installed() == false && second->installed());
    second->uninstall();
    // The fourth appearance finds no publisher, so the log ends with three entries.
    appear(*controller);
    EXPECT_EQ(appearanceSubscribers(), before);
  });
  EXPECT_EQ(calls_, (std::vector<std::string>{"first:UIViewController", "second:UIViewController",
                                              "second:UIViewController"}));
}

TEST_F(PublishersTest, LayoutPublishesOnTheMainThreadOnlyAndOnlyWhileInstalled) {
  int redraws = 0;
  std::shared_ptr<View> view;
  auto publisher = std::make_unique<VernaloRedrawPublisher>(swizzler_, slots_, [&] { ++redraws; });
  onMain([&] {
    view = View::make(platform::Rect{0, 0, 100, 100});
    publisher->install();
    view->setNeedsLayout();
    // Forces the marked layout to run now, inside the block, so the count can be read as soon as
    // the block returns.
    view->layoutIfNeeded();
  });
  // A lower bound, since one layout pass may publish more than once; the later checks compare with
  // the count reached here.
  EXPECT_GE(redraws, 1);

  // Off the main thread the host's method runs and nothing is published.
  const int onMainThread = redraws;
  bool hostRan = false;
  // Called straight from the test's thread instead of through `onMain`, with the publisher still
  // installed, so the thread alone explains the silence.
  MethodHooks::shared().dispatch<View::LayoutHook>(
      view->classInfo(), View::kLayoutSublayersOfLayer, [&] { hostRan = true; }, *view);
  EXPECT_TRUE(hostRan);
  EXPECT_EQ(redraws, onMainThread);

  onMain([&] {
    publisher->uninstall();
    view->setNeedsLayout();
    view->layoutIfNeeded();
    // Expects zero rather than an earlier count, so this fails too if another subscriber to the
    // layout method was left behind.
    EXPECT_EQ(MethodHooks::shared().subscriberCount(*viewClass_, View::kLayoutSublayersOfLayer),
              0u);
    publisher.reset();
    view.reset();
  });
  EXPECT_EQ(redraws, onMainThread);
}

}  // namespace
}  // namespace vernalo
