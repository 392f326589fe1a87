/*
 * Checks when a controller loads its view, how parent links form and are refused, and when a
 * commit lays out views. Two small subclasses count the callbacks they receive, so a test can tell
 * one call from several.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/Animation.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo::platform {
namespace {

class CountingController : public ViewController {
 public:
  void viewDidLoad() override { ++loads; }
  int loads = 0;
};

class CountingView : public View {
 public:
  using View::View;
  void layoutSubviews() override { ++passes; }
  // Records true on entering a window and false on leaving it.
  void didMoveToWindow() override { windowMoves.push_back(window() != nullptr); }
  int passes = 0;
  std::vector<bool> windowMoves;
};

TEST(ViewControllerTest, TheViewLoadsOnceOnFirstUse) {
  auto controller = std::make_shared<CountingController>();
  EXPECT_FALSE(controller->isViewLoaded());
  // Asking this way must not trigger the load; view() below does.
  EXPECT_EQ(controller->viewIfLoaded(), nullptr);
  auto view = controller->view();
  EXPECT_EQ(controller->view(), view);
  EXPECT_EQ(controller->loads, 1);
  EXPECT_EQ(view->viewController(), controller);
}

TEST(ViewControllerTest, ChildrenKnowTheirContainer) {
  auto inner = ViewController::make();
  auto nav = NavigationController::make(inner);
  auto outer = ViewController::make();
  outer->addChild(nav);
  EXPECT_EQ(inner->parent(), nav);
  EXPECT_EQ(inner->navigationController(), nav);
  // The search starts above the controller itself, and outer is no navigation controller.
  EXPECT_EQ(nav->navigationController(), nullptr);
  EXPECT_EQ(nav->visibleViewController(), inner);
  nav->removeFromParent();
  EXPECT_TRUE(outer->children().empty());
  EXPECT_EQ(nav->parent(), nullptr);
  // A controller never becomes its own ancestor's child.
  inner->addChild(nav);
  // Leaving outer did not detach inner from nav, so adding nav to inner would close a loop; the
  // call leaves nav without a parent.
  EXPECT_EQ(nav->parent(), nullptr);
}

TEST(ViewControllerTest, TheCommitLaysOutTheWindowsViewsThatNeedIt) {
  Application::shared().reset();
  auto window = Window::make(Rect{{0, 0}, {390, 844}});
  auto view = std::make_shared<CountingView>(Rect{{0, 0}, {100, 100}});
  window->addSubview(view);
  window->makeKeyAndVisible();
  Transaction::commit();
  EXPECT_EQ(view->passes, 1);
  Transaction::commit();
  // The first commit cleared the need for layout, so a second one adds no pass.
  EXPECT_EQ(view->passes, 1);
  view->setFrame({{0, 0}, {200, 100}});
  // A new size marks the view but lays out nothing until the commit.
  EXPECT_TRUE(view->needsLayout());
  Transaction::commit();
  EXPECT_EQ(view->passes, 2);
  // With no animation running, the presentation already shows the final size after the commit.
  EXPECT_EQ(view->layer()->presentation()->bounds.size, (Size{200, 100}));
  view->removeFromSuperview();
  EXPECT_EQ(view->windowMoves, (std::vector<bool>{true, false}));
  Application::shared().reset();
}

}  // namespace
}  // namespace vernalo::platform
