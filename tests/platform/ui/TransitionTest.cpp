/*
 * Drives pushes, pops, tab changes and sheets on a manual clock and checks what their transition
 * coordinators and appearance callbacks report. The log writes a controller's title and a sign: +
 * and - when it starts to appear or disappear, * and . when that is done. Starting a transition
 * logs the first pair at once; the second pair and the completions wait until the clock has
 * covered the duration. Reading the log with take() also empties it, so each expectation covers
 * only what happened since the last one.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/ui/AppearanceLog.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/TabBarController.hpp"
#include "platform/ui/TransitionCoordinator.hpp"
#include "platform/ui/Window.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;
using testing::controller;

class TransitionTest : public ::testing::Test {
 protected:
  void SetUp() override { Application::shared().reset(); }
  void TearDown() override { Application::shared().reset(); }

  // A visible key window whose root is `root`.
  std::shared_ptr<Window> show(std::shared_ptr<ViewController> root) {
    auto window = Window::make();
    window->setRootViewController(std::move(root));
    window->makeKeyAndVisible();
    // Drops the callbacks of the first appearance, so a test reads only those of its own moves.
    log.take();
    return window;
  }

  // Time stands still until a test advances it, which lets the checks fall one millisecond before
  // and exactly at the end of a transition.
  vernalo::testing::ScopedManualClock clock;
  testing::AppearanceLog log;
};

TEST_F(TransitionTest, AnAnimatedPushShowsACoordinatorForItsDuration) {
  auto home = controller("home");
  auto detail = controller("detail");
  auto nav = NavigationController::make(home);
  nav->setTitle("nav");
  auto window = show(nav);

  ASSERT_TRUE(nav->pushViewController(detail, true));
  auto coordinator = detail->transitionCoordinator();
  ASSERT_NE(coordinator, nullptr);
  EXPECT_EQ(nav->transitionCoordinator(), coordinator);
  EXPECT_TRUE(coordinator->isAnimated());
  EXPECT_FALSE(coordinator->isInteractive());
  EXPECT_DOUBLE_EQ(coordinator->transitionDuration(), 0.35);
  EXPECT_EQ(coordinator->viewController(TransitionCoordinator::kFromViewControllerKey), home);
  EXPECT_EQ(coordinator->viewController(TransitionCoordinator::kToViewControllerKey), detail);
  // The stack changes when the push starts, not when its animation ends.
  EXPECT_EQ(nav->topViewController(), detail);
  EXPECT_EQ(log.take(), "home- detail+");
  int alongside = 0;
  int completed = 0;
  // The first block runs inside this call; the second is kept until the transition ends.
  EXPECT_TRUE(coordinator->animateAlongside([&](auto&) { ++alongside; },
                                            [&](const TransitionCoordinator& c) {
                                              EXPECT_FALSE(c.isCancelled());
                                              ++completed;
                                            }));
  EXPECT_EQ(alongside, 1);

  // 0.35 s is 350 ms: at 349 the coordinator is still there and nothing has completed, and one
  // more millisecond ends it.
  clock->advance(349ms);
  EXPECT_EQ(detail->transitionCoordinator(), coordinator);
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(log.take(), "");

  clock->advance(1ms);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(log.take(), "home. detail*");
  EXPECT_EQ(detail->transitionCoordinator(), nullptr);
  // A finished coordinator refuses new blocks: it returns false and never runs this one, so the
  // count stays at 1.
  EXPECT_FALSE(coordinator->animateAlongside([&](auto&) { ++alongside; }));
  EXPECT_EQ(alongside, 1);
  // Once covered, the old view leaves the tree, while its controller stays on the stack.
  EXPECT_EQ(home->viewIfLoaded()->superview(), nullptr);
  EXPECT_EQ(detail->view()->superview(), nav->view());

  // Without animation the move is immediate and no coordinator shows.
  EXPECT_EQ(nav->popViewController(false), detail);
  EXPECT_EQ(detail->transitionCoordinator(), nullptr);
  // All four callbacks come within the call, and the old controller is done disappearing before
  // the new one is done appearing.
  EXPECT_EQ(log.take(), "detail- home+ detail. home*");
}

TEST_F(TransitionTest, ACancelledInteractivePopReportsCancelledAndKeepsTheStack) {
  auto home = controller("home");
  auto detail = controller("detail");
  auto nav = NavigationController::make(home);
  auto window = show(nav);
  nav->pushViewController(detail, false);
  log.take();

  auto coordinator = nav->beginInteractivePop();
  ASSERT_NE(coordinator, nullptr);
  EXPECT_TRUE(coordinator->isInteractive());
  // The pop takes effect on the stack as soon as it begins; cancelling has to put detail back.
  EXPECT_EQ(nav->topViewController(), home);
  EXPECT_EQ(log.take(), "detail- home+");
  bool reportedCancelled = false;
  std::shared_ptr<ViewController> topInCompletion;
  coordinator->animateAlongside({}, [&](const TransitionCoordinator& c) {
    reportedCancelled = c.isCancelled();
    topInCompletion = nav->topViewController();
  });
  // The controller that stays appears again while its coordinator still names the cancel.
  std::shared_ptr<TransitionCoordinator> seenOnAppear;
  // This subscription is not tied to one controller and captures locals by reference, so it is
  // removed below before the test goes on.
  const HookToken onAppear = ViewController::subscribeAppearance(
      ViewController::kViewDidAppear,
      [&](ViewController& c, bool) { seenOnAppear = c.transitionCoordinator(); });
  coordinator->updateInteractive(0.4);
  coordinator->cancelInteractive();
  EXPECT_TRUE(coordinator->isCancelled());
  // The rest of the way back: 40 % of 0.35 s.
  clock->advance(139ms);
  // 0.4 * 350 ms is 140 ms, so after 139 it is still on its way back.
  EXPECT_TRUE(coordinator->isRunning());
  clock->advance(1ms);
  EXPECT_FALSE(coordinator->isRunning());
  EXPECT_TRUE(reportedCancelled);
  EXPECT_EQ(topInCompletion, detail) << "the stack is back before completions run";
  MethodHooks::shared().unsubscribe(onAppear);
  EXPECT_EQ(seenOnAppear, coordinator);
  EXPECT_EQ(detail->transitionCoordinator(), nullptr);
  // Cancelling turns the appearance round: home, which had begun to appear, now disappears, and
  // detail gets the matching pair.
  EXPECT_EQ(log.take(), "home- detail+ home. detail*");
  EXPECT_EQ(nav->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{home, detail}));
  EXPECT_EQ(detail->parent(), nav);

  // A finished one pops.
  auto second = nav->beginInteractivePop();
  second->finishInteractive();
  // No progress was reported for this pop, so the full 350 ms is allowed for it to finish.
  clock->advance(350ms);
  EXPECT_FALSE(second->isCancelled());
  EXPECT_EQ(nav->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{home}));
  EXPECT_EQ(detail->parent(), nullptr);
}

TEST_F(TransitionTest, ContainersForwardAppearanceToWhatTheyShow) {
  auto a = controller("a");
  auto b = controller("b");
  auto tabs = TabBarController::make({a, b});
  tabs->setTitle("tabs");
  auto window = Window::make();
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  // The container hears each step before the child it shows.
  EXPECT_EQ(log.take(), "tabs+ a+ tabs* a*");
  tabs->setSelectedIndex(1);
  EXPECT_EQ(tabs->selectedViewController(), b);
  EXPECT_EQ(log.take(), "a- b+ a. b*");
  EXPECT_EQ(b->tabBarController(), tabs);
  EXPECT_EQ(b->navigationController(), nullptr);

  // A page sheet leaves its presenter on screen; dismissing takes it away.
  auto sheet = controller("sheet");
  ASSERT_TRUE(b->present(sheet, true));
  EXPECT_EQ(b->presentedViewController(), sheet);
  EXPECT_EQ(sheet->presentingViewController(), b);
  // No "b-" here: the presenter stays visible, so it gets no callbacks, neither now nor when the
  // sheet goes.
  EXPECT_EQ(log.take(), "sheet+");
  clock->advance(350ms);
  EXPECT_EQ(log.take(), "sheet*");
  sheet->dismiss(false);
  EXPECT_EQ(log.take(), "sheet- sheet.");
  EXPECT_EQ(b->presentedViewController(), nullptr);
  EXPECT_EQ(sheet->viewIfLoaded()->window(), nullptr);
}

}  // namespace
}  // namespace vernalo::platform
