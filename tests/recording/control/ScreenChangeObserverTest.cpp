#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/runtime/ClassInfo.hpp"
#include "platform/runtime/MethodHooks.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/DisplayLink.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/TransitionCoordinator.hpp"
#include "platform/ui/Window.hpp"
#include "recording/control/VernaloAppearancePublisher.hpp"
#include "recording/control/VernaloPublisherSlots.hpp"
#include "recording/control/VernaloScreenChangeObserver.hpp"
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"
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

  // A hosted screen's view that has drawn nothing yet (the resolver's test for such views).
  const platform::View* undrawnView_ = nullptr;
  VernaloTopScreenResolver resolver_{
      platform::Application::shared(),
      [this](const platform::View& view) { return &view == undrawnView_; }};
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

struct PopCase {
  std::string name;
  // Whether a read sees the pop (and watches its transition) before the gesture cancels.
  bool readDuringPop = true;
  // Whether the screen the pop heads to has drawn nothing yet, so that read records no change.
  bool destinationUndrawn = false;
  std::vector<std::string> events;
  // "… renewed after a cancel no read saw" lines.
  int renewedUnseen = 0;
};

class ScreenChangeObserverPopTest : public ScreenChangeObserverTest,
                                    public ::testing::WithParamInterface<PopCase> {};

// A cancelled interactive pop reports the controller that stays once more, once per coordinator:
// through the read after the transition when a read saw the list, else by renewal, from the
// transition's end when a read watched it, or from the detail's appearance when none did. The
// appearance publisher delivers every did-appear (twice each, as a repeated report would), so
// renewal at the end is not repeated by the appearance that follows it.
TEST_P(ScreenChangeObserverPopTest, ACancelledInteractivePopRenewsTheScreenOncePerCoordinator) {
  const PopCase& pop = GetParam();
  testing::LoggerLevels levels{LogLevel::verbose};
  testing::LogCapture log;
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<ViewController> list;
  std::shared_ptr<ViewController> detail;
  onMain([&] {
    list = controller("ObserverTestListController");
    navigation = NavigationController::make(list);
    detail = controller("ObserverTestDetailController");
    navigation->pushViewController(detail, false);
  });
  showAndObserve(navigation);

  VernaloScreenRecordingSwizzler swizzler(platform::MethodHooks::shared());
  VernaloPublisherSlots slots;
  std::optional<VernaloAppearancePublisher> appearances;
  std::shared_ptr<platform::TransitionCoordinator> coordinator;
  onMain([&] {
    appearances.emplace(swizzler, slots, [this](ViewController& appeared) {
      observer_->noteViewDidAppear(appeared);
      observer_->noteViewDidAppear(appeared);
    });
    appearances->install();
    if (pop.destinationUndrawn) undrawnView_ = list->view().get();
    coordinator = navigation->beginInteractivePop();
    ASSERT_NE(coordinator, nullptr);
    if (pop.readDuringPop) observer_->bookRead();
  });
  turn();
  onMain([&] { coordinator->cancelInteractive(); });
  advance(1);

  EXPECT_FALSE(coordinator->isRunning());
  EXPECT_EQ(events_, pop.events);
  EXPECT_EQ(log.count("Forced new_screen pass for ObserverTestDetailController: renewed after a "
                      "cancel no read saw"),
            pop.renewedUnseen);
  onMain([&] {
    appearances.reset();
    undrawnView_ = nullptr;
    coordinator.reset();
    detail.reset();
    list.reset();
    navigation.reset();
  });
}

const std::vector<std::string> kDetailRenewed = {"navigation:ObserverTestDetailController",
                                                 "appeared:ObserverTestDetailController"};
INSTANTIATE_TEST_SUITE_P(
    Pops, ScreenChangeObserverPopTest,
    ::testing::Values(
        // The pop showed the list for a moment; the detail stays and is reported once more.
        PopCase{"AReadSawTheListSoTheNextReadReportsTheDetail",
                true,
                false,
                {"navigation:ObserverTestListController", "navigation:ObserverTestDetailController",
                 "appeared:ObserverTestDetailController"}},
        PopCase{"AWatchedPopToAnUndrawnScreenRenewsTheDetailAtItsEnd", true, true, kDetailRenewed},
        PopCase{"APopNoReadSawIsRenewedByTheDetailsAppearance", false, false, kDetailRenewed, 1}),
    [](const auto& info) { return info.param.name; });

// A sheet the user drags down: the dismissal follows the gesture, the sheet stays presented while
// it runs, and letting go early cancels it (the sheet stays on screen).
class DraggableSheet : public ViewController {
 public:
  using ViewController::ViewController;
  std::shared_ptr<platform::TransitionCoordinator> beginDrag(
      const std::shared_ptr<ViewController>& from, const std::shared_ptr<ViewController>& to) {
    auto coordinator = std::make_shared<platform::TransitionCoordinator>(
        from, to, true, true, platform::TransitionCoordinator::kDefaultDuration);
    setTransitionCoordinator(coordinator);
    coordinator->start([](const platform::TransitionCoordinator&) {});
    return coordinator;
  }
};

struct DragCase {
  std::string name;
  // The controllers the drag's transition names (home presents the sheet; other is off screen).
  enum class Role { none, home, sheet, other };
  Role from;
  Role to;
  // Whether a read sees the drag (and watches its transition) before the gesture ends.
  bool readDuringDrag = true;
  bool cancelled = true;
  std::vector<std::string> events;
  // "… renewed after a cancel no read saw" lines.
  int renewedUnseen = 0;
};

class ScreenChangeObserverDragTest : public ScreenChangeObserverTest,
                                     public ::testing::WithParamInterface<DragCase> {};

// A cancelled transition renews the screen it leaves on screen, once per coordinator whether the
// transition's end or the sheet's appearance gets there first; not when that controller is off the
// screen or the transition heads further up the chain.
TEST_P(ScreenChangeObserverDragTest, ACancelledTransitionRenewsTheScreenItLeavesOnce) {
  const DragCase& drag = GetParam();
  testing::LoggerLevels levels{LogLevel::verbose};
  testing::LogCapture log;
  std::shared_ptr<ViewController> home;
  std::shared_ptr<DraggableSheet> sheet;
  std::shared_ptr<ViewController> other;
  onMain([&] {
    home = controller("ObserverTestHomeController");
    sheet = std::make_shared<DraggableSheet>(ClassRegistry::shared().define(
        "ObserverTestSheetController", ClassRegistry::kViewController));
    other = controller("ObserverTestOtherController");
  });
  showAndObserve(home);
  onMain([&] {
    ASSERT_TRUE(home->present(sheet, false));
    observer_->bookRead();
  });
  turn();
  turn();
  events_.clear();

  auto pick = [&](DragCase::Role role) -> std::shared_ptr<ViewController> {
    switch (role) {
      case DragCase::Role::home:
        return home;
      case DragCase::Role::sheet:
        return sheet;
      case DragCase::Role::other:
        return other;
      case DragCase::Role::none:
        break;
    }
    return nullptr;
  };
  std::shared_ptr<platform::TransitionCoordinator> coordinator;
  onMain([&] {
    coordinator = sheet->beginDrag(pick(drag.from), pick(drag.to));
    if (drag.readDuringDrag) observer_->bookRead();
  });
  turn();
  EXPECT_TRUE(events_.empty()) << "the screen is unchanged";
  onMain([&] {
    coordinator->updateInteractive(0.5);
    if (drag.cancelled) {
      coordinator->cancelInteractive();
    } else {
      coordinator->finishInteractive();
    }
    // The sheet appears again while the gesture settles; then a read sees the settling.
    observer_->noteViewDidAppear(*sheet);
    observer_->bookRead();
  });
  advance(1);
  EXPECT_FALSE(coordinator->isRunning());
  EXPECT_EQ(events_, drag.events);
  EXPECT_EQ(log.count("Forced new_screen pass for ObserverTestSheetController: renewed after a "
                      "cancel no read saw"),
            drag.renewedUnseen);
  onMain([&] {
    coordinator.reset();
    home->dismiss(false);
    sheet.reset();
    other.reset();
    home.reset();
  });
}

using Role = DragCase::Role;
const std::vector<std::string> kSheetRenewed = {"navigation:ObserverTestSheetController",
                                                "appeared:ObserverTestSheetController"};
INSTANTIATE_TEST_SUITE_P(
    Drags, ScreenChangeObserverDragTest,
    ::testing::Values(
        DragCase{"AWatchedCancelledDismissalRenewsTheSheetAtItsEnd", Role::sheet, Role::home, true,
                 true, kSheetRenewed},
        DragCase{"ACancelNoReadSawIsRenewedByTheAppearanceAndNotAgainAtItsEnd", Role::sheet,
                 Role::home, false, true, kSheetRenewed, 1},
        DragCase{"AFinishedTransitionIsNotRenewed", Role::sheet, Role::home, true, false, {}},
        DragCase{
            "ATransitionHeadingUpTheChainIsNotRenewed", Role::home, Role::sheet, true, true, {}},
        DragCase{"AControllerOffTheScreenIsNotRenewed", Role::other, Role::home, true, true, {}},
        DragCase{"ATransitionWithoutASourceIsNotRenewed", Role::none, Role::home, true, true, {}}),
    [](const auto& info) { return info.param.name; });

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
