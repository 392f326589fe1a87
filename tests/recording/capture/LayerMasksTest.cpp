// Masks follow the layers that draw: a cover hides only what lies under it, a layer borrowed into
// a marked view's layer is masked with that view, and a layer's contents are judged as drawn. Each
// screen is shot twice through the real policy, walk, renderer, backend (with its cover proof) and
// processor, once with one person's name or address and once with another's; the two emitted JPEG
// frames, decoded, must not differ anywhere outside the black boxes painted on them. The same
// screen with its text allowed (the control) differs in thousands of pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ScreenshotRig.hpp"
#include "SecretScreens.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "platform/ui/controls/ValueControls.hpp"
#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/TextDrawing.hpp"
#include "recording/capture/VernaloScreenshotFrameStages.hpp"
#include "recording/privacy/VernaloDrawnRunMasks.hpp"

namespace vernalo {
namespace {

using platform::Color;
using platform::Rect;
using platform::View;
using platform::Window;
using TextLevel = VernaloScreenRecordingTextPrivacy;
using ImageLevel = VernaloScreenRecordingImagePrivacy;
using Telemetry = VernaloScreenRecordingTelemetry;

using testing::colour;
using testing::kMailA;
using testing::kMailB;
using testing::kNameA;
using testing::kNameB;
constexpr platform::Size kWindow = testing::kSecretWindow;

// Builds a screen holding `secret`; answers the window once it is committed.
using Build = std::function<std::shared_ptr<Window>(const std::string& secret)>;

// An image showing `text` in dark ink on a pale ground.
std::shared_ptr<const platform::Image> imageOf(const std::string& text) {
  auto bitmap = platform::BitmapContext::create(300, 60, 1);
  if (!bitmap) return nullptr;
  platform::GraphicsContext& context = (*bitmap)->context();
  context.fill(Rect{{0, 0}, {300, 60}}, Color::rgba(0.95, 0.95, 0.8));
  platform::TextStyle style;
  style.font = platform::Font::systemFont(26);
  style.color = Color::rgba(0.1, 0.1, 0.1);
  platform::drawText(context, text, style, Rect{{8, 10}, {284, 40}});
  return std::make_shared<const platform::Image>((*bitmap)->makeImage());
}

class LayerMasksTest : public testing::ScreenshotRig {
 protected:
  void SetUp() override {
    ScreenshotRig::SetUp();
    platform::Screen::main().setScale(2);
    auto stages = VernaloScreenshotFrameStages::production(encoder);
    stages.composite = [this, paint = stages.composite](
                           std::shared_ptr<const platform::Image> frame,
                           const std::vector<Rect>& rects, double pointsToPixels,
                           std::size_t plainFrom) {
      {
        const std::lock_guard lock(mutex);
        painted = rects;
        paintedScale = pointsToPixels;
      }
      return paint(std::move(frame), rects, pointsToPixels, plainFrom);
    };
    processorWith(1280, std::move(stages));
  }

  // The emitted frame of one pass, decoded, with the black boxes painted on it (frame pixels).
  struct Shot {
    testing::DecodedFrame frame;
    std::vector<Rect> boxes;
  };

  std::optional<Shot> shoot(const Build& build, const std::string& secret) {
    platform::Application::shared().reset();
    const auto window = build(secret);
    VernaloCaptureContext context;
    context.nowMs = now += 1000;
    context.forcedReason = Telemetry::ForcedReason::newScreen;
    auto capture = backend.acquire(window, context);
    if (!capture) return std::nullopt;
    emitted.clear();
    run(std::move(*capture));
    platform::Application::shared().reset();
    if (emitted.size() != 1) return std::nullopt;
    auto frame = testing::decodeEnvelopeFrame(emitted.front());
    if (!frame) return std::nullopt;
    Shot shot{std::move(*frame), {}};
    const std::lock_guard lock(mutex);
    for (const Rect& r : painted) {
      shot.boxes.push_back(Rect{{r.minX() * paintedScale, r.minY() * paintedScale},
                                {r.width() * paintedScale, r.height() * paintedScale}});
    }
    return shot;
  }

  // Pixels that differ between the two people's frames outside every black box of either frame
  // (grown by one JPEG block: its edges ring within the block); -1 when a pass made no frame.
  int differingOutsideBoxes(const Build& build, const std::string& a, const std::string& b) {
    const auto first = shoot(build, a);
    const auto second = shoot(build, b);
    if (!first || !second || first->frame.width != second->frame.width ||
        first->frame.height != second->frame.height)
      return -1;
    const testing::DecodedFrame& fa = first->frame;
    const testing::DecodedFrame& fb = second->frame;
    std::vector<bool> boxed(static_cast<std::size_t>(fa.width) * fa.height, false);
    for (const auto* boxes : {&first->boxes, &second->boxes}) {
      for (const Rect& box : *boxes) {
        const int x0 = std::max(0, static_cast<int>(std::floor(box.minX())) - 8);
        const int y0 = std::max(0, static_cast<int>(std::floor(box.minY())) - 8);
        const int x1 = std::min(fa.width, static_cast<int>(std::ceil(box.maxX())) + 8);
        const int y1 = std::min(fa.height, static_cast<int>(std::ceil(box.maxY())) + 8);
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) boxed[static_cast<std::size_t>(y) * fa.width + x] = true;
      }
    }
    int differing = 0;
    for (std::size_t i = 0; i < boxed.size(); ++i) {
      if (boxed[i]) continue;
      int difference = 0;
      for (int c = 0; c < 3; ++c)
        difference = std::max(difference, std::abs(fa.rgb[i * 3 + c] - fb.rgb[i * 3 + c]));
      if (difference > 48) ++differing;
    }
    return differing;
  }

  std::mutex mutex;
  std::vector<Rect> painted;  // the last frame's mask rectangles, window points
  double paintedScale = 1;
  std::int64_t now = 1'700'000'000'000;
};

// The account screen: a marked member card showing the member's name, nearly the whole window.
void accountScreen(View& root, const std::string& member) {
  auto card = View::make(Rect{{0, 20}, {320, 200}});
  card->setBackgroundColor(colour(0.8, 0.9, 1));
  card->setScreenRecordingMask(true);
  auto name = platform::Label::make(Rect{{20, 20}, {280, 30}}, member);
  card->addSubview(name);
  root.addSubview(card);
}

// An opaque sheet over the account screen, presented full screen or added as a top-level view,
// with `put` on it; the proven cover under it must not hide what the sheet itself draws.
enum class Cover { presented, topLevelView };

// A committed window whose root controller's view gets what `below` puts on it, under an opaque
// sheet (the whole window) that gets what `onSheet` puts on it, presented full screen or added as a
// top-level view as `cover` says; `placed` runs once both are in the window, before the commit.
std::shared_ptr<Window> coveredScreen(Cover cover, const std::function<void(View&)>& below,
                                      const std::function<void(View&)>& onSheet,
                                      const std::function<void(View& sheet)>& placed = {}) {
  auto window = Window::make(Rect{{0, 0}, kWindow});
  window->setBackgroundColor(colour(1, 1, 1));
  auto account = platform::ViewController::make();
  account->setView(View::make(Rect{{0, 0}, kWindow}));
  below(*account->view());
  window->setRootViewController(account);
  window->makeKeyAndVisible();
  auto sheet = View::make(Rect{{0, 0}, kWindow});
  sheet->setBackgroundColor(colour(0.95, 0.95, 0.95));
  onSheet(*sheet);
  if (cover == Cover::presented) {
    auto presented = platform::ViewController::make();
    presented->setView(sheet);
    presented->setModalPresentationStyle(
        platform::ViewController::ModalPresentationStyle::fullScreen);
    account->present(presented, false);
  } else {
    window->addSubview(sheet);
  }
  if (placed) placed(*sheet);
  platform::Transaction::commit();
  return window;
}

TEST_F(LayerMasksTest, ACoverKeepsTheMasksOfWhatItDrawsItself) {
  using Put = std::function<void(View & sheet, const std::string& secret)>;
  const Put navigationTitle = [](View& sheet, const std::string& secret) {
    auto bar = platform::NavigationBar::make(Rect{{0, 30}, {320, 44}});
    bar->setTitle(secret);
    sheet.addSubview(bar);
  };
  const Put placeholder = [](View& sheet, const std::string& secret) {
    auto field = platform::TextField::make(Rect{{10, 90}, {300, 34}});
    field->setPlaceholder(secret);
    sheet.addSubview(field);
  };
  const Put segmentTitle = [](View& sheet, const std::string& secret) {
    sheet.addSubview(
        platform::SegmentedControl::make(Rect{{10, 140}, {300, 32}}, {secret, "Orders"}));
  };
  const Put maskingTextLayer = [](View& sheet, const std::string& secret) {
    auto shaped = View::make(Rect{{10, 60}, {300, 40}});
    shaped->setBackgroundColor(colour(0.1, 0.1, 0.4));
    auto text = platform::TextLayer::make();
    text->setString(secret);
    text->setFontSize(24);
    text->setFrame(Rect{{0, 0}, {300, 40}});
    shaped->layer()->setMask(text);
    sheet.addSubview(shaped);
  };
  const auto build = [](Cover cover, const Put& put) -> Build {
    return [cover, put](const std::string& secret) {
      return coveredScreen(
          cover, [](View& account) { accountScreen(account, kNameA); },
          [&put, &secret](View& sheet) { put(sheet, secret); });
    };
  };
  struct Case {
    const char* what;
    TextLevel level;
    const Put& put;
    bool address;  // an e-mail address under Allow (else a name under MaskAll)
  };
  const Case cases[]{
      {"a navigation title under MaskAll", TextLevel::maskAll, navigationTitle, false},
      {"a navigation title's address under Allow", TextLevel::allow, navigationTitle, true},
      {"a placeholder's address under Allow", TextLevel::allow, placeholder, true},
      {"a segment title's address under Allow", TextLevel::allow, segmentTitle, true},
      {"a masking text layer under MaskAll", TextLevel::maskAll, maskingTextLayer, false},
      {"a masking text layer's address under Allow", TextLevel::allow, maskingTextLayer, true},
  };
  for (const Cover cover : {Cover::presented, Cover::topLevelView}) {
    for (const Case& c : cases) {
      const std::string what =
          std::string(c.what) +
          (cover == Cover::presented ? " on a presented sheet" : " on an opaque top-level view");
      const Build screenOf = build(cover, c.put);
      const std::string a = c.address ? kMailA : kNameA;
      const std::string b = c.address ? kMailB : kNameB;
      effective.text = c.level;
      pii = {};
      EXPECT_EQ(differingOutsideBoxes(screenOf, a, b), 0) << what;
      // Control: the same sheet with its text allowed shows each person's text.
      if (c.address) {
        pii.rules[VernaloPIIRule::email] = false;
      } else {
        effective.text = TextLevel::allow;
      }
      EXPECT_GT(differingOutsideBoxes(screenOf, a, b), 1000) << what << " (control)";
    }
  }
  pii = {};
}

// A marked chart of plain views: one bar per letter of `secret`, each as tall as its letter says,
// in bright colours on a clear ground. What it shows is its bars' fills, which no drawn run
// reports: only the walk's mask of the marked view covers them.
std::shared_ptr<View> chartOf(const std::string& secret, Rect frame, bool marked) {
  auto chart = View::make(frame);
  chart->setScreenRecordingMask(marked);
  for (std::size_t i = 0; i < secret.size() && i < 12; ++i) {
    const double height = 12 + static_cast<double>((static_cast<unsigned char>(secret[i]) * 37) %
                                                   static_cast<unsigned>(frame.height() - 12));
    auto bar = View::make(
        Rect{{8 + 22.0 * static_cast<double>(i), frame.height() - height}, {16, height}});
    bar->setBackgroundColor(i % 2 == 0 ? colour(1, 0.5, 0.1) : colour(0.2, 0.7, 1));
    chart->addSubview(bar);
  }
  return chart;
}

// A header that draws another view with drawHierarchy inside its own bounds: where that view lies
// on the screen (a frosted header drawing what lies behind it), or at `at` (a thumbnail). An image
// view of the host's type, so its own drawing is judged by the image level.
class BackdropHeader final : public platform::ImageView {
 public:
  BackdropHeader(Rect frame, std::weak_ptr<View> behind, std::optional<Rect> at = std::nullopt)
      : ImageView(frame), behind_(std::move(behind)), at_(at) {}
  void drawContent(platform::GraphicsContext& context, Rect bounds) const override {
    ImageView::drawContent(context, bounds);
    if (const auto behind = behind_.lock())
      (void)behind->drawHierarchy(at_.value_or(behind->convertRectTo(behind->bounds(), this)),
                                  false);
  }

 private:
  std::weak_ptr<View> behind_;
  std::optional<Rect> at_;
};

// A marked chart under an opaque sheet that draws the chart itself: the chart's layer borrowed
// into the sheet's, or the sheet's header drawing it with drawHierarchy. The cover's own drawing
// holds the chart, so comparing it with the frame proves nothing: the chart's mask stays. Under a
// sheet that only covers it, the chart's mask is proven hidden and withdrawn as before.
TEST_F(LayerMasksTest, ACoverNeverProvesAViewItDrawsItself) {
  enum class Draws { nothing, borrowedLayer, header };
  const auto build = [](Cover cover, Draws draws, bool marked) -> Build {
    return [=](const std::string& secret) {
      const auto chart = chartOf(secret, Rect{{20, 40}, {280, 150}}, marked);
      return coveredScreen(
          cover, [&chart](View& account) { account.addSubview(chart); },
          [&](View& sheet) {
            if (draws == Draws::header)
              sheet.addSubview(std::make_shared<BackdropHeader>(Rect{{0, 0}, {320, 120}}, chart));
          },
          [&](View& sheet) {
            if (draws == Draws::borrowedLayer) sheet.layer()->addSublayer(chart->layer());
          });
    };
  };
  struct Case {
    const char* what;
    Cover cover;
    Draws draws;
  };
  const Case cases[]{
      {"the chart's layer borrowed into an opaque top-level view", Cover::topLevelView,
       Draws::borrowedLayer},
      {"the chart's layer borrowed into a sheet presented full screen", Cover::presented,
       Draws::borrowedLayer},
      {"a top-level view's header drawing the chart", Cover::topLevelView, Draws::header},
      {"a presented sheet's header drawing the chart", Cover::presented, Draws::header},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(differingOutsideBoxes(build(c.cover, c.draws, true), kNameA, kNameB), 0) << c.what;
    // Control: the chart unmarked shows each name's bars.
    EXPECT_GT(differingOutsideBoxes(build(c.cover, c.draws, false), kNameA, kNameB), 1000)
        << c.what << " (control)";
  }
  // A sheet that only covers the chart still proves it hidden: no box is left on the frame.
  for (const Cover cover : {Cover::presented, Cover::topLevelView}) {
    EXPECT_EQ(differingOutsideBoxes(build(cover, Draws::nothing, true), kNameA, kNameB), 0);
    const auto shot = shoot(build(cover, Draws::nothing, true), kNameA);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->boxes.empty()) << (cover == Cover::presented ? "presented" : "top-level");
  }
}

// A marked chart a header draws again as a thumbnail, away from where the chart lies: masked where
// the header draws it, as it is where it lies.
TEST_F(LayerMasksTest, AMarkedViewAHostsDrawingDrawsAgainIsMaskedWhereItIsDrawn) {
  const auto build = [](bool marked) -> Build {
    return [marked](const std::string& secret) {
      return testing::secretScreen(
          [marked](View& root, const std::string& s) {
            auto chart = chartOf(s, Rect{{20, 120}, {280, 110}}, marked);
            root.addSubview(chart);
            root.addSubview(std::make_shared<BackdropHeader>(Rect{{0, 0}, {320, 110}}, chart,
                                                             Rect{{60, 10}, {200, 90}}));
          },
          secret);
    };
  };
  EXPECT_EQ(differingOutsideBoxes(build(true), kNameA, kNameB), 0);
  // Control: the chart unmarked shows each name's bars, in its place and in the header.
  EXPECT_GT(differingOutsideBoxes(build(false), kNameA, kNameB), 1000);
}

// A marked chart's layer used as another view's layer mask: the other view's bright fill shows in
// the shape of the chart's bars, wherever that view is. It is masked there, as the chart is.
TEST_F(LayerMasksTest, AViewMaskedByAMarkedViewsLayerIsMaskedWhereItIsDrawn) {
  const auto build = [](bool marked) -> Build {
    return [marked](const std::string& secret) {
      return testing::secretScreen(
          [marked](View& root, const std::string& s) {
            auto chart = chartOf(s, Rect{{0, 0}, {280, 100}}, marked);
            root.addSubview(chart);
            auto shaped = View::make(Rect{{20, 120}, {280, 100}});
            shaped->setBackgroundColor(colour(0.9, 0.2, 0.6));
            shaped->layer()->setMask(chart->layer());
            root.addSubview(shaped);
          },
          secret);
    };
  };
  EXPECT_EQ(differingOutsideBoxes(build(true), kNameA, kNameB), 0);
  // Control: the chart unmarked shows each name's bars, in its place and through the other view.
  EXPECT_GT(differingOutsideBoxes(build(false), kNameA, kNameB), 1000);
}

// A label's layer added by the host to a marked card's layer is drawn with the card, wherever the
// label's own view geometry would put it: its text is masked with the card.
TEST_F(LayerMasksTest, ALayerBorrowedIntoAMarkedViewsLayerIsMaskedWithIt) {
  const auto build = [](bool marked) -> Build {
    return [marked](const std::string& secret) {
      return testing::secretScreen(
          [marked](View& root, const std::string& s) {
            auto card = View::make(Rect{{10, 20}, {300, 60}});
            card->setBackgroundColor(colour(0.8, 0.9, 1));
            card->setScreenRecordingMask(marked);
            root.addSubview(card);
            // A subview of the root whose layer the card holds: drawn 20 points lower and 10
            // to the right of where the root would place it, below the card's bounds.
            auto label = platform::Label::make(Rect{{10, 100}, {280, 30}}, s);
            label->setFont(platform::Font::systemFont(22));
            root.addSubview(label);
            card->layer()->addSublayer(label->layer());
          },
          secret);
    };
  };
  EXPECT_EQ(differingOutsideBoxes(build(true), kNameA, kNameB), 0);
  // Control: the card unmarked shows each name.
  EXPECT_GT(differingOutsideBoxes(build(false), kNameA, kNameB), 1000);

  // Each half on its own: the walk masks the label where the card's layer draws it, and its runs
  // are judged with the card.
  platform::Application::shared().reset();
  const auto window = build(true)(kNameA);
  const Rect drawnAt{{20, 120}, {280, 30}};
  const VernaloMaskWalk walk = resolver.walk(window, {});
  EXPECT_TRUE(std::ranges::any_of(
      walk.rects, [&](const Rect& r) { return r.intersection(drawnAt) == drawnAt; }));
  const auto frame = renderer.render(*window);
  ASSERT_TRUE(frame);
  VernaloDrawnRunMasks runs(policy);
  const VernaloDrawnMasks drawn =
      runs.resolve(frame->runs, frame->layers, frame->scale, *window, {});
  EXPECT_FALSE(drawn.rects.empty());
  EXPECT_TRUE(drawn.candidates.empty());
  platform::Application::shared().reset();
}

// A stand-alone layer whose image was taken away after the last commit still draws the committed
// image until the next commit: the walk and the drawn runs judge it as drawn (masked under images
// MaskAll), and the pass that meets the change is dropped, since its drawing would show the last
// commit beside what the host did after it. The pass after the commit goes on. The control: images
// allowed, the badge shows each name while it has its image.
TEST_F(LayerMasksTest, ALayersContentsTakenAwayAfterTheCommitAreJudgedAsDrawn) {
  const auto build = [](bool takenAway) -> Build {
    return [takenAway](const std::string& secret) {
      std::shared_ptr<platform::Layer> badge;
      auto window = testing::secretScreen(
          [&badge](View& root, const std::string& s) {
            badge = platform::Layer::make();
            badge->setFrame(Rect{{10, 60}, {300, 60}});
            badge->setContents(imageOf(s));
            root.layer()->addSublayer(badge);
          },
          secret);
      if (takenAway) badge->setContents(nullptr);
      return window;
    };
  };
  effective.images = ImageLevel::maskAll;
  platform::Application::shared().reset();
  const auto window = build(true)(kNameA);
  const Rect drawnAt{{10, 60}, {300, 60}};
  const VernaloMaskWalk walk = resolver.walk(window, {});
  EXPECT_TRUE(walk.changeSeen);
  EXPECT_TRUE(std::ranges::any_of(
      walk.rects, [&](const Rect& r) { return r.intersection(drawnAt) == drawnAt; }));
  const auto frame = renderer.render(*window);
  ASSERT_TRUE(frame);
  VernaloDrawnRunMasks runs(policy);
  EXPECT_FALSE(runs.resolve(frame->runs, frame->layers, frame->scale, *window, {}).rects.empty());
  const std::int64_t unstable = dropped("unstable");
  VernaloCaptureContext context;
  context.nowMs = now += 1000;
  EXPECT_FALSE(backend.acquire(window, context));
  EXPECT_EQ(dropped("unstable"), unstable + 1);
  platform::Transaction::commit();
  context.nowMs = now += 1000;
  EXPECT_TRUE(backend.acquire(window, context));
  platform::Application::shared().reset();
  // Control: images allowed show each name.
  effective.images = ImageLevel::allow;
  EXPECT_GT(differingOutsideBoxes(build(false), kNameA, kNameB), 1000);
}

}  // namespace
}  // namespace vernalo
