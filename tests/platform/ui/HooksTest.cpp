/*
 * Checks that code subscribed to a controller's or view's method runs when that method does, and
 * that its token takes it out again. Subscriptions live in a shared registry rather than on one
 * object, so each test unsubscribes every token it took. Callbacks append names to a log local to
 * the test, which makes both the set and the order of calls visible.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/runtime/MethodHooks.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/ViewController.hpp"

namespace vernalo::platform {
namespace {

using AppearanceHook = ViewController::AppearanceHook;

// A host controller whose own viewDidAppear writes to the same log.
class HostController : public ViewController {
 public:
  explicit HostController(std::vector<std::string>& log, std::shared_ptr<const ClassInfo> cls)
      : ViewController(std::move(cls)), log_(log) {}
  void viewDidAppear(bool) override { log_.push_back("host"); }

 private:
  // Held by reference, so the vector has to outlive the controller.
  std::vector<std::string>& log_;
};

TEST(MethodHooks, TheHostRunsFirstThenEachSubscriberAndRemovingOneKeepsTheOther) {
  std::vector<std::string> log;
  auto cls =
      ClassRegistry::shared().define("HooksApp.HomeViewController", ClassRegistry::kViewController);
  auto home = std::make_shared<HostController>(log, cls);
  // Runs one full appear and disappear cycle and returns a copy of what it logged. The
  // disappearing half leaves the controller off screen, so the next call is a real appearance
  // again.
  auto appear = [&] {
    log.clear();
    home->beginAppearanceTransition(true, false);
    home->endAppearanceTransition();
    home->beginAppearanceTransition(false, false);
    home->endAppearanceTransition();
    return log;
  };
  auto subscriber = [&](std::string name) {
    return ViewController::subscribeAppearance(
        ViewController::kViewDidAppear,
        [&log, name](ViewController&, bool) { log.push_back(name); });
  };
  // Screen tracking subscribes for good; recording subscribes later and lets go at uninstall.
  const HookToken tracking = subscriber("tracking");
  const HookToken recording = subscriber("recording");
  EXPECT_EQ(appear(), (std::vector<std::string>{"host", "tracking", "recording"}));

  EXPECT_TRUE(MethodHooks::shared().unsubscribe(recording));
  EXPECT_EQ(appear(), (std::vector<std::string>{"host", "tracking"}));
  // A token works once: its entry is already gone, so the second call reports false.
  EXPECT_FALSE(MethodHooks::shared().unsubscribe(recording));

  // The one installed first can go while a later one stays.
  const HookToken again = subscriber("recording");
  EXPECT_TRUE(MethodHooks::shared().unsubscribe(tracking));
  EXPECT_EQ(appear(), (std::vector<std::string>{"host", "recording"}));
  MethodHooks::shared().unsubscribe(again);
  EXPECT_EQ(appear(), (std::vector<std::string>{"host"}));
}

TEST(MethodHooks, AClassWithoutAnEntryOfItsOwnUsesItsSuperclasss) {
  auto& registry = ClassRegistry::shared();
  auto base = registry.define("HooksApp.BaseView", ClassRegistry::kView);
  auto leaf = registry.define("HooksApp.LeafView", "HooksApp.BaseView");
  // The chain lists bare names, while define and subscribe take the prefixed one.
  EXPECT_EQ(leaf->classChain(), (std::vector<std::string>{"LeafView", "BaseView", "UIView",
                                                          "UIResponder", "NSObject"}));
  EXPECT_TRUE(leaf->isKindOf("UIView"));
  EXPECT_FALSE(base->isKindOf("HooksApp.LeafView"));

  std::vector<std::string> log;
  auto subscribe = [&](const char* cls, std::string name) {
    return View::subscribeLayout(
        View::kLayoutSubviews, [&log, name](View&) { log.push_back(name); }, cls);
  };
  const HookToken onViews = subscribe(ClassRegistry::kView, "view");
  auto view = View::make({{0, 0}, {10, 10}}, leaf);
  // A new view already needs layout, so this first pass runs without setNeedsLayout.
  view->layoutIfNeeded();
  EXPECT_EQ(log, std::vector<std::string>{"view"});

  const HookToken onBase = subscribe("HooksApp.BaseView", "base");
  log.clear();
  view->setNeedsLayout();
  view->layoutIfNeeded();
  // The nearest class with an entry wins. LeafView has none, so the search stops at BaseView and
  // the subscriber on the view class no longer runs for this view.
  EXPECT_EQ(log, std::vector<std::string>{"base"});
  // Nothing to lay out: no pass.
  view->layoutIfNeeded();
  EXPECT_EQ(log, std::vector<std::string>{"base"});
  MethodHooks::shared().unsubscribe(onBase);
  MethodHooks::shared().unsubscribe(onViews);
}

}  // namespace
}  // namespace vernalo::platform
