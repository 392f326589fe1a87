#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/DisplayLink.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/TransitionCoordinator.hpp"
#include "platform/ui/Window.hpp"
#include "recording/control/VernaloScreenChangeObserver.hpp"
#include "recording/control/VernaloTopScreenResolver.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo {
namespace {

using platform::ClassRegistry;
using platform::DisplayLink;
using platform::NavigationController;
using platform::ViewController;
using testing::drain;
using Observer = VernaloScreenChangeObserver;

std::shared_ptr<ViewController> controller(const std::string& name) {
  return ViewController::make(ClassRegistry::shared().define(name, ClassRegistry::kViewController));
}

class ScreenChangeObserverTest : public testing::ManualClockTest {
 protected:
  ScreenChangeObserverTest() {
    onMain([this] {
      platform::Application::shared().reset();
      observer_ = Observer::create(
          [this] { return resolve(); },
          [this](ViewController& top) { events_.push_back("navigation:" + top.className()); },
          [this](const std::string& href) { events_.push_back("appeared:" + href); },
          [this] { events_.push_back("settled"); });
    });
  }
  ~ScreenChangeObserverTest() override {
    onMain([this] {
      observer_.reset();
      window_.reset();
      platform::Application::shared().reset();
    });
  }

  static void onMain(const std::function<void()>& block) {
    platform::DispatchQueue::main().sync(block);
  }
  static void turn() { drain(platform::DispatchQueue::main()); }

  // The key window's top screen, as the install resolves it.
  std::optional<Observer::Resolution> resolve() const {
    auto window = resolver_.activeKeyWindow();
    if (!window) return std::nullopt;
    auto top = resolver_.resolveTop(*window);
    if (!top) return std::nullopt;
    return Observer::Resolution{window, top->top, top->path, resolver_.awaitsContent(*top->top)};
  }

  // Shows `root` in a key window, starts observing and lets a first read record it.
  void showAndObserve(std::shared_ptr<ViewController> root) {
    onMain([&] {
      window_ = platform::Window::make(platform::Rect{0, 0, 390, 844});
      window_->setRootViewController(std::move(root));
      window_->makeKeyAndVisible();
    });
    observeShownWindow();
  }
  void observeShownWindow() {
    turn();
    onMain([this] {
      observer_->start();
      observer_->bookRead();
    });
    turn();
    events_.clear();
  }
  // Shows the fixture's modal screen, observes it, then closes the modal and lets a read see it.
  testing::ModalScreen closeObservedModal() {
    testing::ModalScreen screen;
    onMain([&] { screen = testing::makeModalScreen(); });
    window_ = screen.window;
    observeShownWindow();
    onMain([&] {
      screen.home->dismiss(false);
      observer_->bookRead();
    });
    turn();
    return screen;
  }
  // Moves the clock by `seconds` in frames of the display, letting the main queue run.
  void advance(double seconds) {
    const auto end = clock->uptime() + std::chrono::duration_cast<platform::Clock::Duration>(
                                           std::chrono::duration<double>(seconds));
    while (clock->uptime() < end) {
      const auto next =
          std::min(end, DisplayLink::frameTime(DisplayLink::nextFrameAfter(clock->uptime())));
      clock->advance(next - clock->uptime());
      turn();
    }
    turn();
  }
  // Moves the clock to the next display frame.
  void nextFrame() {
    clock->advance(DisplayLink::frameTime(DisplayLink::nextFrameAfter(clock->uptime())) -
                   clock->uptime());
    turn();
  }

  VernaloTopScreenResolver resolver_{platform::Application::shared(),
                                     [](const platform::View&) { return false; }};
  std::shared_ptr<Observer> observer_;
  std::shared_ptr<platform::Window> window_;
  std::vector<std::string> events_;
};

TEST_F(ScreenChangeObserverTest, AnAnimatedPushReportsTheScreenOnceItsTransitionEnds) {
  testing::LoggerLevels levels{LogLevel::verbose};
  testing::LogCapture log;
  std::shared_ptr<NavigationController> navigation;
  onMain(
      [&] { navigation = NavigationController::make(controller("ObserverTestListController")); });
  showAndObserve(navigation);
  onMain([&] {
    ASSERT_TRUE(navigation->pushViewController(controller("ObserverTestDetailController"), true));
    observer_->bookRead();
  });
  turn();
  EXPECT_EQ(events_, (std::vector<std::string>{"navigation:ObserverTestDetailController"}));
  EXPECT_EQ(log.count("Forced new_screen pass for ObserverTestDetailController waits for the "
                      "transition to it to settle (0.35s)"),
            1);

  advance(0.5);
  EXPECT_EQ(events_, (std::vector<std::string>{"navigation:ObserverTestDetailController",
                                               "appeared:ObserverTestDetailController"}));
  onMain([&] { navigation.reset(); });
}

TEST_F(ScreenChangeObserverTest, APushWithoutAnimationReportsTheScreenOnTheNextTurn) {
  std::shared_ptr<NavigationController> navigation;
  onMain(
      [&] { navigation = NavigationController::make(controller("ObserverTestListController")); });
  showAndObserve(navigation);
  onMain([&] {
    navigation->pushViewController(controller("ObserverTestDetailController"), false);
    observer_->bookRead();
    // Runs after the read, before what the read defers to the next turn.
    platform::DispatchQueue::main().async([this] { events_.push_back("turn"); });
  });
  turn();
  turn();
  EXPECT_EQ(events_, (std::vector<std::string>{"navigation:ObserverTestDetailController", "turn",
                                               "appeared:ObserverTestDetailController"}));
  onMain([&] { navigation.reset(); });
}

TEST_F(ScreenChangeObserverTest, ClosingAModalReportsTheOverlaySettledOnTheSecondFrame) {
  testing::ModalScreen screen = closeObservedModal();
  EXPECT_EQ(events_, (std::vector<std::string>{"navigation:HomeViewController"}));
  nextFrame();
  EXPECT_EQ(events_.size(), 1u) << "not on the first frame";
  nextFrame();
  advance(1);
  EXPECT_EQ(events_, (std::vector<std::string>{"navigation:HomeViewController", "settled"}));
  onMain([&] { screen = {}; });
}

TEST_F(ScreenChangeObserverTest, ACancelledInteractivePopRenewsTheScreenOncePerCoordinator) {
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<ViewController> detail;
  onMain([&] {
    navigation = NavigationController::make(controller("ObserverTestListController"));
    detail = controller("ObserverTestDetailController");
    navigation->pushViewController(detail, false);
  });
  showAndObserve(navigation);

  std::shared_ptr<platform::TransitionCoordinator> pop;
  onMain([&] {
    pop = navigation->beginInteractivePop();
    ASSERT_NE(pop, nullptr);
    observer_->bookRead();
  });
  turn();
  onMain([&] { pop->cancelInteractive(); });
  advance(1);
  // The controller that stays appears again; the coordinator was renewed already.
  onMain([&] { observer_->noteViewDidAppear(*detail); });
  turn();

  // The pop showed the list for a moment; the detail stays and is reported once more.
  EXPECT_EQ(events_, (std::vector<std::string>{"navigation:ObserverTestListController",
                                               "navigation:ObserverTestDetailController",
                                               "appeared:ObserverTestDetailController"}));
  onMain([&] {
    pop.reset();
    detail.reset();
    navigation.reset();
  });
}

TEST_F(ScreenChangeObserverTest, AStopAndStartMakeEveryEarlierBookingDoNothing) {
  // A settle signal on its way, then a read booked: both from before the restart.
  testing::ModalScreen screen = closeObservedModal();
  onMain([&] {
    observer_->bookRead();
    observer_->stop();
    observer_->start();
  });
  advance(1);
  EXPECT_EQ(events_, (std::vector<std::string>{"navigation:HomeViewController"}));
  onMain([&] { screen = {}; });
}

}  // namespace
}  // namespace vernalo
