// Touches on content wrapped for masking, read from what the touch stream emits: a touch is
// judged where the content is now, after the host's layout grew, moved, transformed or scrolled it,
// not where the wrapper the content was wrapped in still stands; and the invisible marker views
// of a wrapper never stand between a touch and the content below them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TouchStreamHarness.hpp"
#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/controls/Button.hpp"
#include "platform/ui/controls/EffectViews.hpp"
#include "platform/ui/controls/ScrollView.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "vernalo/platform/ui/ScreenRecordingMasking.hpp"

namespace vernalo::testing {
namespace {

using platform::AffineTransform;
using platform::ClassRegistry;
using platform::Point;
using platform::Rect;
using platform::TouchPhase;
using platform::View;
using platform::Window;

constexpr int kInteraction = 2;
// Where the keypad stands when it is wrapped, in its superview.
constexpr Rect kPad{{20, 300}, {350, 56}};

// A PIN keypad: a host view of no known kind holding three keys.
std::shared_ptr<View> makeKeypad(Rect frame = kPad) {
  auto pad = View::make(
      frame, ClassRegistry::shared().define("TouchShop.PinPadView", ClassRegistry::kView,
                                            {.bundleIdentifier = "com.example.touchshop"}));
  pad->setBackgroundColor(std::make_shared<const platform::Color>(platform::Color::white()));
  for (int i = 0; i < 3; ++i) {
    auto key = platform::Button::make(Rect{{4 + i * 116.0, 4}, {110, 48}});
    key->setTitle(std::to_string(i + 1));
    pad->addSubview(key);
  }
  return pad;
}

// A point inside `rect` (window points) and outside `outside`: the middle of the part of `rect`
// below `outside`, or, when none lies below, right of it.
Point pointIn(Rect rect, Rect outside) {
  if (rect.maxY() > outside.maxY() + 2) {
    return {rect.center().x, (std::max(rect.minY(), outside.maxY()) + rect.maxY()) / 2};
  }
  return {(std::max(rect.minX(), outside.maxX()) + rect.maxX()) / 2, rect.center().y};
}

Rect inWindow(const View& view) { return view.convertRectTo(view.bounds(), nullptr); }

class WrappedContentTouchTest : public TouchStreamTest {
 protected:
  void SetUp() override {
    TouchStreamTest::SetUp();
    onMain([this] { recorder->install(); });
  }

  // A screen on its own window: the root view the test builds on, and where the finger goes.
  struct Scene {
    std::shared_ptr<Window> window;
    Point finger;
  };
  using Build = std::function<Point(View& root)>;

  // Builds the screen on the main thread, taps once where `build` says, and tells whether the tap
  // left the stream (no interaction event of its down or its up was emitted).
  bool tapIsSuppressed(const Build& build) {
    const Scene scene = onMain([&] {
      auto window = Window::make(Rect{{0, 0}, {390, 844}});
      auto root = View::make(window->bounds());
      root->setBackgroundColor(
          std::make_shared<const platform::Color>(platform::Color::systemBackground()));
      window->addSubview(root);
      window->makeKeyAndVisible();
      retain(window);
      const Point finger = build(*root);
      window->layoutIfNeeded();
      recorder->ensureAttached(window);
      return Scene{window, finger};
    });
    take();
    send(scene.window, TouchPhase::began, {scene.finger});
    send(scene.window, TouchPhase::ended, {scene.finger});
    const auto interactions = eventsOfSource(take(), kInteraction);
    EXPECT_TRUE(interactions.empty() || interactions.size() == 2) << interactions.size();
    return interactions.empty();
  }
};

// The keypad wrapped for masking, and then laid out again by the host: the wrapper keeps the
// frame the keypad had when it was wrapped, only the keypad (and its marker) move.
TEST_F(WrappedContentTouchTest, ATouchIsJudgedWhereWrappedContentIsNow) {
  // Where the finger goes: on the keypad where it is now and outside its wrapper, or in the middle
  // of the wrapper (the frame the keypad was wrapped in).
  enum class Finger { onContentPastWrapper, inOldFrame };
  // The keypad in `parent` at `frame`, wrapped, then changed by `change`.
  const auto wrappedThen = [](std::function<void(View & pad)> change, Finger finger,
                              std::function<View&(View & root)> parent = {},
                              Rect frame = kPad) -> Build {
    return [=](View& root) {
      View& holder = parent ? parent(root) : root;
      auto pad = makeKeypad(frame);
      holder.addSubview(pad);
      auto wrapper = vernalo::screenRecordingMask(pad);
      change(*pad);
      return finger == Finger::inOldFrame ? inWindow(*wrapper).center()
                                          : pointIn(inWindow(*pad), inWindow(*wrapper));
    };
  };
  const auto grow = [](View& pad) {
    pad.setFrame({{0, 0}, {kPad.size.width, kPad.size.height + 120}});
  };
  const auto moveDown = [](View& pad) { pad.setFrame({{0, 200}, kPad.size}); };
  const auto hideGrown = [grow](View& pad) {
    grow(pad);
    pad.setHidden(true);
  };
  // A list scrolled by 250 points after the keypad in it was wrapped.
  const auto scrolledList = [](View& root) -> View& {
    auto list = platform::ScrollView::make(Rect{{0, 100}, {390, 600}});
    list->setContentSize({390, 2000});
    list->setClipsToBounds(true);
    root.addSubview(list);
    return *list;
  };
  const auto scrolledGrow = [grow](View& pad) {
    static_cast<platform::ScrollView&>(*pad.superview()->superview()).setContentOffset({0, 250});
    grow(pad);
  };
  struct Row {
    const char* what;
    Build build;
    bool suppressed;
  };
  const Row rows[]{
      {"the grown part of a wrapped keypad", wrappedThen(grow, Finger::onContentPastWrapper), true},
      {"a wrapped keypad moved below its wrapper",
       wrappedThen(moveDown, Finger::onContentPastWrapper), true},
      {"a wrapped keypad scaled past its wrapper",
       wrappedThen([](View& pad) { pad.setTransform(AffineTransform::scale(1, 3)); },
                   Finger::onContentPastWrapper),
       true},
      {"a wrapped keypad grown in a scrolled list",
       wrappedThen(scrolledGrow, Finger::onContentPastWrapper, scrolledList,
                   Rect{{20, 500}, kPad.size}),
       true},
      {"inside the old frame of a wrapped keypad that grew", wrappedThen(grow, Finger::inOldFrame),
       true},
      // The keypad is no longer there: the touch lands on what the screen shows there now.
      {"inside the old frame of a wrapped keypad that moved away",
       wrappedThen(moveDown, Finger::inOldFrame), false},
      {"the grown part of a wrapped keypad the host hid",
       wrappedThen(hideGrown, Finger::onContentPastWrapper), false},
      // A banner laid over the grown part takes the touch, as over a marked view.
      {"a banner over the grown part of a wrapped keypad",
       [&](View& root) {
         const Point finger = wrappedThen(grow, Finger::onContentPastWrapper)(root);
         auto banner = View::make(Rect{{0, finger.y - 10}, {390, 20}});
         banner->setBackgroundColor(
             std::make_shared<const platform::Color>(platform::Color::rgba(1, 0.9, 0.6)));
         root.addSubview(banner);
         return finger;
       },
       false},
      {"the grown part of a wrapped keypad clipped away by its parent",
       [&](View& root) {
         auto card = View::make(Rect{{0, 250}, {390, 160}});
         card->setClipsToBounds(true);
         root.addSubview(card);
         auto pad = makeKeypad(Rect{{20, 50}, kPad.size});
         card->addSubview(pad);
         vernalo::screenRecordingMask(pad);
         pad->setFrame({{0, 0}, {kPad.size.width, kPad.size.height + 200}});
         return Point{inWindow(*pad).center().x, inWindow(*card).maxY() + 20};
       },
       false},
      // Controls: the keypad marked itself, and not marked at all.
      {"the grown part of a keypad marked itself",
       [](View& root) {
         auto pad = makeKeypad();
         root.addSubview(pad);
         pad->setScreenRecordingMask(true);
         pad->setFrame({kPad.origin, {kPad.size.width, kPad.size.height + 120}});
         return Point{kPad.center().x, kPad.maxY() + 60};
       },
       true},
      {"a grown keypad that is not marked",
       [](View& root) {
         auto pad = makeKeypad();
         root.addSubview(pad);
         pad->setFrame({kPad.origin, {kPad.size.width, kPad.size.height + 120}});
         return Point{kPad.center().x, kPad.maxY() + 60};
       },
       false},
  };
  int suppressed = 0;
  int expected = 0;
  for (const Row& row : rows) {
    const bool left = tapIsSuppressed(row.build);
    EXPECT_EQ(left, row.suppressed) << row.what;
    suppressed += left ? 1 : 0;
    expected += row.suppressed ? 1 : 0;
  }
  EXPECT_EQ(suppressed, expected);
}

// A wrapper's markers draw nothing and take no touches: what lies below them decides. A web view
// in content wrapped for unmasking is still always masked, and its touches stay out.
TEST_F(WrappedContentTouchTest, AWrappersMarkersDoNotStandBetweenATouchAndTheContent) {
  const auto unmaskWrapped = [](bool web) {
    return [web](View& root) {
      auto content = View::make(Rect{{20, 300}, {350, 200}});
      root.addSubview(content);
      auto inner =
          web ? std::static_pointer_cast<View>(platform::WebView::make(Rect{{10, 10}, {330, 180}}))
              : View::make(Rect{{10, 10}, {330, 180}});
      content->addSubview(inner);
      vernalo::screenRecordingUnmask(content);
      return inWindow(*inner).center();
    };
  };
  EXPECT_TRUE(tapIsSuppressed(unmaskWrapped(true))) << "a web view in unmask-wrapped content";
  EXPECT_FALSE(tapIsSuppressed(unmaskWrapped(false))) << "a plain view in unmask-wrapped content";
  // Control: a mask marker whose content left its wrapper is a marked view of its own.
  EXPECT_TRUE(tapIsSuppressed([](View& root) {
    auto pad = makeKeypad();
    root.addSubview(pad);
    auto wrapper = vernalo::screenRecordingMask(pad);
    pad->removeFromSuperview();
    return inWindow(*wrapper).center();
  })) << "a marker whose content left";
}

}  // namespace
}  // namespace vernalo::testing
