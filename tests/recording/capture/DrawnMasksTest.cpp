// Masks follow what is drawn. Each screen is built holding one person's name or address, then
// another's, and goes through the real policy, walk, renderer, backend (with its cover proof) and
// processor: wherever the private text drew (the drawing against the same screen without it),
// the emitted JPEG frame, decoded, must be mask black. Every row here drew its private text in
// clear before the renderer reported its runs: bar titles and items, placeholders, segment titles,
// a text layer used as a layer mask, a parent's sublayer transform, and a layer drawn by a view
// that no walk of the window reaches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScreenshotRig.hpp"
#include "SecretScreens.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/ScrollView.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "platform/ui/controls/ValueControls.hpp"
#include "platform/ui/graphics/Color.hpp"

namespace vernalo {
namespace {

using platform::Color;
using platform::Rect;
using platform::View;
using platform::Window;
using Level = VernaloScreenRecordingTextPrivacy;
using Telemetry = VernaloScreenRecordingTelemetry;

using testing::colour;
using testing::kMailA;
using testing::kMailB;
using testing::kNameA;
using testing::kNameB;
using testing::Place;
constexpr platform::Size kWindow = testing::kSecretWindow;

std::shared_ptr<Window> screen(const Place& place, const std::string& secret) {
  return testing::secretScreen(place, secret);
}

double luma(const std::uint8_t* rgb) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

class DrawnMasksTest : public testing::ScreenshotRig {
 protected:
  // What the two frames show where the two drawings differ.
  struct Exposure {
    int differing = 0;     // pixels the private text changed
    double brightest = 0;  // the most luma either frame shows at one of them
    double mean = 0;       // the mean luma both frames show there
    int topmostRow = -1;   // the first row with a differing pixel
    std::string failure;   // a pass made no frame
  };

  // The frame the pass emits for `window`, decoded.
  std::optional<testing::DecodedFrame> shoot(const std::shared_ptr<Window>& window) {
    VernaloCaptureContext context;
    context.nowMs = now += 1000;
    context.forcedReason = Telemetry::ForcedReason::newScreen;
    auto capture = backend.acquire(window, context);
    if (!capture) return std::nullopt;
    emitted.clear();
    run(std::move(*capture));
    if (emitted.size() != 1) return std::nullopt;
    return testing::decodeEnvelopeFrame(emitted.front());
  }

  // The screen with `secret` against the same screen without it: the pixels the secret drew,
  // and what the emitted frame shows there.
  Exposure expose(const Place& place, const std::string& secret) {
    Exposure out;
    platform::Application::shared().reset();
    const auto with = screen(place, secret);
    const auto frame = shoot(with);
    const auto drawn = renderer.render(*with);
    platform::Application::shared().reset();
    const auto bare = renderer.render(*screen(place, ""));
    platform::Application::shared().reset();
    if (!frame || !drawn || !bare) {
      out.failure = "the pass made no frame";
      return out;
    }
    const platform::PixelView pa = drawn->image->pixels();
    const platform::PixelView pb = bare->image->pixels();
    double sum = 0;
    for (int y = 0; y < frame->height; ++y) {
      for (int x = 0; x < frame->width; ++x) {
        const std::uint32_t p = pa.argb(x, y);
        const std::uint32_t q = pb.argb(x, y);
        int difference = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          const int c = static_cast<int>(p >> shift & 0xFF) - static_cast<int>(q >> shift & 0xFF);
          difference = std::max(difference, c < 0 ? -c : c);
        }
        if (difference < 32) continue;
        if (out.topmostRow < 0) out.topmostRow = y;
        ++out.differing;
        const double shown =
            luma(&frame->rgb[(static_cast<std::size_t>(y) * frame->width + x) * 3]);
        out.brightest = std::max(out.brightest, shown);
        sum += shown;
      }
    }
    out.mean = out.differing > 0 ? sum / out.differing : 0;
    return out;
  }

  // Both people's private text is black in its frame.
  void expectHidden(const Place& place, const std::string& a, const std::string& b,
                    const char* what) {
    for (const std::string& secret : {a, b}) expectHidden(expose(place, secret), what);
  }

  // Black within what JPEG at the recording's quality does next to bright edges.
  static void expectHidden(const Exposure& e, const char* what) {
    EXPECT_EQ(e.failure, "") << what;
    EXPECT_GT(e.differing, 30) << what << ": the private text is drawn";
    EXPECT_LT(e.brightest, 110) << what;
    EXPECT_LT(e.mean, 30) << what;
  }

  std::int64_t now = 1'700'000'000'000;
};

TEST_F(DrawnMasksTest, WhatBarsControlsAndMaskLayersDrawIsMaskedOrScanned) {
  using namespace testing::secretPlaces;
  struct Case {
    const char* what;
    Level level;
    const Place& place;
    bool address;  // the private text is an e-mail address (else a name)
  };
  const Case cases[]{
      {"a navigation title under MaskAll", Level::maskAll, navigationTitle, false},
      {"a back title under MaskAll", Level::maskAll, backTitle, false},
      {"a toolbar item under MaskAll", Level::maskAll, toolbarItem, false},
      {"a tab title under MaskAll", Level::maskAll, tabTitle, false},
      {"a navigation title's address under Allow", Level::allow, navigationTitle, true},
      {"a back title's address under Allow", Level::allow, backTitle, true},
      {"a toolbar item's address under Allow", Level::allow, toolbarItem, true},
      {"a tab title's address under Allow", Level::allow, tabTitle, true},
      {"a placeholder's address under Allow", Level::allow, placeholder, true},
      {"a segment title's address under Allow", Level::allow, segmentTitle, true},
      {"a segment title under MaskAll", Level::maskAll, segmentTitle, false},
      {"a masking text layer under MaskAll", Level::maskAll, maskingTextLayer, false},
      {"a masking text layer's address under Allow", Level::allow, maskingTextLayer, true},
  };
  for (const Case& c : cases) {
    effective.text = c.level;
    expectHidden(c.place, c.address ? kMailA : kNameA, c.address ? kMailB : kNameB, c.what);
  }
}

// What an opaque view paints over shows nothing, so it leaves no mask on top of that view; a
// cover that lets anything through leaves the mask.
TEST_F(DrawnMasksTest, TextPaintedOverWhollyLeavesNoMaskOnTheCover) {
  effective.text = Level::maskAll;
  struct Case {
    const char* what;
    double alpha;
    double cornerRadius;
    Rect frame;
    bool masked;
  };
  const Case cases[]{
      {"an opaque full-screen cover", 1, 0, Rect{{0, 0}, kWindow}, false},
      {"a cover at half opacity", 0.5, 0, Rect{{0, 0}, kWindow}, true},
      {"a cover with round corners over the title", 1, 12, Rect{{100, 25}, {120, 34}}, true},
      {"a cover leaving part of the title out", 1, 0, Rect{{0, 0}, {160, 240}}, true},
  };
  for (const Case& c : cases) {
    platform::Application::shared().reset();
    const auto window = screen(
        [&c](View& root, const std::string& secret) {
          auto bar = platform::NavigationBar::make(Rect{{0, 20}, {320, 44}});
          bar->setTitle(secret);
          root.addSubview(bar);
          auto cover = View::make(c.frame);
          cover->setBackgroundColor(colour(0.9, 0.9, 0.9));
          cover->setAlpha(c.alpha);
          cover->layer()->setCornerRadius(c.cornerRadius);
          root.addSubview(cover);
        },
        kNameA);
    VernaloCaptureContext context;
    context.nowMs = now += 1000;
    const auto capture = backend.acquire(window, context);
    ASSERT_TRUE(capture) << c.what;
    EXPECT_EQ(capture->screenshot()->maskRects.empty(), !c.masked) << c.what;
  }
  platform::Application::shared().reset();
}

TEST_F(DrawnMasksTest, ASublayerTransformMovesTheDrawingWithTheMask) {
  const Place place = [](View& root, const std::string& secret) {
    auto parent = View::make(Rect{{0, 0}, {320, 240}});
    parent->layer()->setSublayerTransform(
        platform::Transform3D::fromAffine(platform::AffineTransform::translation(0, 150)));
    auto label = platform::Label::make(Rect{{20, 20}, {280, 30}}, secret);
    label->setFont(platform::Font::systemFont(22));
    label->setScreenRecordingMask(true);
    parent->addSubview(label);
    root.addSubview(parent);
  };
  const Exposure e = expose(place, kNameA);
  expectHidden(e, "a marked label below a sublayer transform");
  // Drawn where the transform puts it, as the walk placed its mask.
  EXPECT_GE(e.topmostRow, 165);
}

// A pass that meets a change made after the last commit anywhere above masked content (the
// drawing shows the commit, the walk the model) is dropped and counted.
TEST_F(DrawnMasksTest, AChangeNotYetCommittedAnywhereAboveMaskedContentDropsThePass) {
  struct Parts {
    std::shared_ptr<platform::ScrollView> scroller;
    std::shared_ptr<View> parent;
    std::shared_ptr<platform::Label> label;
  };
  const auto build = [](Parts& parts) {
    return screen(
        [&parts](View& root, const std::string& secret) {
          parts.scroller = platform::ScrollView::make(Rect{{0, 0}, {320, 240}});
          parts.scroller->setContentSize(platform::Size{320, 600});
          parts.parent = View::make(Rect{{10, 10}, {300, 200}});
          parts.label = platform::Label::make(Rect{{10, 10}, {200, 40}}, secret);
          parts.label->setBackgroundColor(colour(1, 1, 0.4));
          parts.label->setScreenRecordingMask(true);
          parts.parent->addSubview(parts.label);
          parts.scroller->addSubview(parts.parent);
          root.addSubview(parts.scroller);
        },
        kNameA);
  };
  struct Case {
    const char* what;
    std::function<void(Parts&)> change;
  };
  const Case cases[]{
      {"the plain parent moved",
       [](Parts& p) {
         p.parent->setCenter(platform::Point{160, 220});
       }},
      {"the label's transform changed",
       [](Parts& p) { p.label->setTransform(platform::AffineTransform::translation(0, 90)); }},
      {"the scroll view scrolled",
       [](Parts& p) {
         p.scroller->setContentOffset(platform::Point{0, 15});
       }},
  };
  for (const Case& c : cases) {
    platform::Application::shared().reset();
    Parts parts;
    const auto window = build(parts);
    c.change(parts);
    const std::int64_t before = dropped("unstable");
    VernaloCaptureContext context;
    context.nowMs = now += 1000;
    EXPECT_FALSE(backend.acquire(window, context)) << c.what;
    EXPECT_EQ(dropped("unstable"), before + 1) << c.what;
    // Once committed, the pass goes on, and its frame is black where the marked label now is.
    platform::Transaction::commit();
    const auto frame = shoot(window);
    ASSERT_TRUE(frame) << c.what;
    const Rect at = parts.label->convertRectTo(parts.label->bounds(), window.get());
    ASSERT_TRUE(at.minX() >= 0 && at.minY() >= 0 && at.maxX() <= kWindow.width &&
                at.maxY() <= kWindow.height)
        << c.what;
    EXPECT_LT(frame->meanLuma(static_cast<int>(at.minX()) + 2, static_cast<int>(at.minY()) + 2,
                              static_cast<int>(at.maxX()) - 2, static_cast<int>(at.maxY()) - 2),
              20)
        << c.what;
  }
  platform::Application::shared().reset();
}

TEST_F(DrawnMasksTest, RunsOfAViewNoWalkReachesAreMaskedAndCounted) {
  // A label outside the view tree whose layer is drawn inside it: no walk asks about it.
  std::vector<std::shared_ptr<platform::Label>> kept;
  const Place place = [&kept](View& root, const std::string& secret) {
    auto stray = platform::Label::make(Rect{{20, 40}, {280, 30}}, secret);
    stray->setFont(platform::Font::systemFont(22));
    root.layer()->addSublayer(stray->layer());
    kept.push_back(stray);
  };
  const auto failClosed = [this] {
    return telemetry.counter(Telemetry::Metric::maskFailClosed, {{"class", "UILabel"}});
  };
  const std::int64_t before = failClosed();
  expectHidden(place, kNameA, kNameB, "a label drawn by a layer the walk never visits");
  EXPECT_GE(failClosed(), before + 2);
}

}  // namespace
}  // namespace vernalo
