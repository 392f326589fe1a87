// Two people's screens of the same kind, each through the real policy, walk, renderer, backend
// (with its cover proof) and processor: the emitted JPEG frames, decoded, may differ only inside
// the black boxes, and the boxes themselves must not tell the two people apart. Every row here
// showed one person's name (or its length) before: an image painted as a pattern colour, a host's
// own drawing in a class whose content kind says something else, and masked text boxed as wide as
// its ink. The controls run the same screens with the level allowing what they draw: there the
// two frames differ in thousands of pixels, so the rows do put the secret on the screen.

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ScreenshotRig.hpp"
#include "SecretScreens.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/EffectViews.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/ScrollView.hpp"
#include "platform/ui/controls/StackView.hpp"
#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/DrawingLibrary.hpp"
#include "platform/ui/graphics/TextDrawing.hpp"
#include "recording/privacy/VernaloMaskCompositor.hpp"
#include "vernalo/platform/ui/ScreenRecordingMasking.hpp"

namespace vernalo {
namespace {

using platform::Color;
using platform::Rect;
using platform::View;
using platform::Window;
using TextLevel = VernaloScreenRecordingTextPrivacy;
using ImageLevel = VernaloScreenRecordingImagePrivacy;
using Telemetry = VernaloScreenRecordingTelemetry;

constexpr platform::Size kWindow = testing::kSecretWindow;
constexpr const char* kNameA = "Ann Shopper";
constexpr const char* kNameB = "Ben Oakridge";

std::shared_ptr<const Color> colour(Color color) {
  return std::make_shared<const Color>(std::move(color));
}

// An image holding `name` in large dark letters on a pale ground, as a photo of a card would.
platform::Image nameImage(const std::string& name) {
  auto bitmap = platform::BitmapContext::create(200, 48, 1);
  EXPECT_TRUE(bitmap);
  platform::GraphicsContext& context = (*bitmap)->context();
  context.fill(Rect{{0, 0}, {200, 48}}, Color::rgba(1, 0.95, 0.8));
  platform::TextStyle style;
  style.font = platform::Font::boldSystemFont(26);
  style.color = Color::rgba(0.1, 0.1, 0.3);
  platform::drawText(context, name, style, Rect{{4, 6}, {196, 40}});
  return (*bitmap)->makeImage();
}

// The host's own drawing: the name set through Pango straight on the context's cairo handle, as
// a host's custom view does, not through the platform's text drawing.
void drawNameThroughPango(platform::GraphicsContext& context, const std::string& name,
                          Rect bounds) {
  const auto& d = platform::detail::drawing();
  cairo_t* cairo = context.cairo();
  // The thread's own font map, as a host's view gets it: a map made and dropped per drawing
  // frees font data the platform's text drawing may be reading on another thread.
  PangoLayout* layout = ::pango_cairo_create_layout(cairo);
  d.pango_layout_set_text(layout, name.data(), static_cast<int>(name.size()));
  PangoFontDescription* font = d.pango_font_description_new();
  d.pango_font_description_set_family(font, "sans");
  d.pango_font_description_set_absolute_size(font, 24 * PANGO_SCALE);
  d.pango_layout_set_font_description(layout, font);
  d.pango_font_description_free(font);
  d.cairo_save(cairo);
  d.cairo_set_source_rgba(cairo, 0.1, 0.1, 0.1, 1);
  d.cairo_move_to(cairo, bounds.minX() + 8, bounds.minY() + 8);
  d.pango_cairo_show_layout(cairo, layout);
  d.cairo_restore(cairo);
  d.g_object_unref(layout);
}

// Host subclasses of an image view, of a framework container and of a plain view, each drawing
// the name itself.
template <class Base>
class HostDrawn : public Base {
 public:
  HostDrawn(Rect frame, std::string name) : Base(frame), name_(std::move(name)) {}
  void drawContent(platform::GraphicsContext& context, Rect bounds) const override {
    Base::drawContent(context, bounds);
    drawNameThroughPango(context, name_, bounds);
  }

 private:
  std::string name_;
};

using testing::Place;

// A host's stack view subclass that lays its arranged views out and draws nothing itself.
class HostStack : public platform::StackView {
 public:
  using StackView::StackView;
  void layoutSubviews() override { StackView::layoutSubviews(); }
};

// A stack of type `Stack` at `frame`, tinted, arranging a label with the name in large letters.
template <class Stack>
Place nameInStack(Rect frame) {
  return [frame](View& root, const std::string& secret) {
    auto stack = std::make_shared<Stack>(frame);
    stack->setBackgroundColor(colour(Color::rgba(0.9, 0.9, 1)));
    auto name = platform::Label::make(Rect{{0, 0}, frame.size}, secret);
    name->setFont(platform::Font::boldSystemFont(24));
    stack->addArrangedSubview(name);
    root.addSubview(stack);
  };
}

// How a chart is marked for masking: its own mask mark, wrapped for masking, or not at all.
enum class ChartMark { marked, wrapped, none };

// A chart of plain views, its data their heights: a pale card at `frame` in `parent` holding a plot
// at (10, 10) whose bars, one per height of `data` (times `heightScale`), hang from the plot's top,
// 24 points wide, 40 apart, in bright colours; the plot moved by `plotTransform`. Marked as `mark`
// says once in `parent`.
std::shared_ptr<View> chartCard(View& parent, Rect frame, const std::string& data, ChartMark mark,
                                double heightScale = 1,
                                const platform::AffineTransform& plotTransform = {}) {
  auto card = View::make(frame);
  card->setBackgroundColor(colour(Color::rgba(1, 0.95, 0.8)));
  parent.addSubview(card);
  auto plot = View::make(Rect{{10, 10}, {frame.width() - 20, 30}});
  plot->setTransform(plotTransform);
  card->addSubview(plot);
  std::istringstream heights(data);
  double height = 0;
  for (int i = 0; heights >> height; ++i) {
    auto bar = View::make(Rect{{10.0 + 40 * i, 0}, {24, height * heightScale}});
    bar->setBackgroundColor(
        colour(i % 2 == 0 ? Color::rgba(0.2, 0.4, 0.9) : Color::rgba(0.9, 0.3, 0.2)));
    plot->addSubview(bar);
  }
  if (mark == ChartMark::wrapped) screenRecordingMask(card);
  if (mark == ChartMark::marked) card->setScreenRecordingMask(true);
  return card;
}

// Bar heights, a chart's data: the same tallest bar, the others another height each.
constexpr const char* kDataA = "30 140 60 150";
constexpr const char* kDataB = "120 40 90 150";

// What the host changes after the commit, in the main-loop turn of the pass: a Place leaves it
// here.
struct Later {
  std::function<void()> step;
};

class SecretPairsTest : public testing::ScreenshotRig {
 protected:
  // What the two people's frames tell apart.
  struct Pair {
    std::vector<Rect> masksA, masksB;  // each frame's black boxes, in window points
    int differingOutside = 0;          // pixels that differ outside every box of both frames
    int differing = 0;                 // pixels that differ anywhere
    std::string failure;               // a pass made no frame
  };

  struct Shot {
    std::vector<Rect> masks;
    testing::DecodedFrame frame;
  };

  // The frame of `place` showing `secret`; `later`, when given, takes the host's change after the
  // commit. A pass the backend drops for that change is taken again after the next commit.
  std::optional<Shot> shoot(const Place& place, const std::string& secret,
                            const std::shared_ptr<Later>& later = nullptr) {
    platform::Application::shared().reset();
    const auto window = testing::secretScreen(place, secret);
    if (later && later->step) std::exchange(later->step, nullptr)();
    VernaloCaptureContext context;
    context.nowMs = now += 1000;
    context.forcedReason = Telemetry::ForcedReason::newScreen;
    const std::int64_t unstable = dropped("unstable");
    auto capture = backend.acquire(window, context);
    if (!capture && dropped("unstable") > unstable) {
      ++lateDrops;
      platform::Transaction::commit();
      context.nowMs = now += 1000;
      capture = backend.acquire(window, context);
    }
    if (!capture || capture->screenshot() == nullptr) return std::nullopt;
    Shot shot;
    shot.masks = capture->screenshot()->maskRects;
    emitted.clear();
    run(std::move(*capture));
    if (emitted.size() != 1) return std::nullopt;
    auto frame = testing::decodeEnvelopeFrame(emitted.front());
    if (!frame) return std::nullopt;
    shot.frame = std::move(*frame);
    platform::Application::shared().reset();
    return shot;
  }

  Pair compare(const Place& place, const std::string& a, const std::string& b,
               const std::shared_ptr<Later>& later = nullptr) {
    Pair out;
    const auto shotA = shoot(place, a, later);
    const auto shotB = shoot(place, b, later);
    if (!shotA || !shotB || shotA->frame.width != shotB->frame.width ||
        shotA->frame.height != shotB->frame.height) {
      out.failure = "the passes made no comparable frames";
      return out;
    }
    out.masksA = shotA->masks;
    out.masksB = shotB->masks;
    const testing::DecodedFrame& fa = shotA->frame;
    const testing::DecodedFrame& fb = shotB->frame;
    const double scale = fa.width / kWindow.width;
    std::vector<Rect> boxes = out.masksA;
    boxes.insert(boxes.end(), out.masksB.begin(), out.masksB.end());
    const auto inBox = [&](int x, int y) {
      const double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
      for (const Rect& r : boxes) {
        if (px >= r.minX() && px < r.maxX() && py >= r.minY() && py < r.maxY()) return true;
      }
      return false;
    };
    for (int y = 0; y < fa.height; ++y) {
      for (int x = 0; x < fa.width; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * fa.width + x) * 3;
        int difference = 0;
        for (int c = 0; c < 3; ++c)
          difference = std::max(difference, std::abs(fa.rgb[at + c] - fb.rgb[at + c]));
        if (difference <= kNoise) continue;
        ++out.differing;
        if (!inBox(x, y)) ++out.differingOutside;
      }
    }
    return out;
  }

  // The frame pixels one frame's boxes cover and the other's do not, at `scale` pixels per
  // point; and whether each frame's boxes cover one rectangle of pixels (their union is their
  // bounding box).
  struct MaskShapes {
    int differing = 0;
    bool oneBoxA = false;
    bool oneBoxB = false;
    VernaloPixelRect boxA;  // the bounding box of the first frame's boxes
  };
  static MaskShapes maskShapes(const Pair& pair, double scale) {
    const int width = static_cast<int>(kWindow.width * scale);
    const int height = static_cast<int>(kWindow.height * scale);
    const auto cover = [&](const std::vector<Rect>& masks, VernaloPixelRect& bounds, bool& one) {
      std::vector<bool> covered(static_cast<std::size_t>(width) * height);
      bounds = VernaloPixelRect{width, height, 0, 0};
      for (const Rect& mask : masks) {
        const auto pixels = VernaloPixelRect::of(mask, scale, width, height);
        if (!pixels) continue;
        bounds = VernaloPixelRect{
            std::min(bounds.minX, pixels->minX), std::min(bounds.minY, pixels->minY),
            std::max(bounds.maxX, pixels->maxX), std::max(bounds.maxY, pixels->maxY)};
        for (int y = pixels->minY; y < pixels->maxY; ++y) {
          for (int x = pixels->minX; x < pixels->maxX; ++x)
            covered[static_cast<std::size_t>(y) * width + x] = true;
        }
      }
      std::int64_t count = 0;
      for (const bool c : covered) count += c ? 1 : 0;
      one = bounds.width() > 0 &&
            count == static_cast<std::int64_t>(bounds.width()) * bounds.height();
      return covered;
    };
    MaskShapes out;
    VernaloPixelRect boundsB;
    const auto a = cover(pair.masksA, out.boxA, out.oneBoxA);
    const auto b = cover(pair.masksB, boundsB, out.oneBoxB);
    for (std::size_t i = 0; i < a.size(); ++i) out.differing += a[i] != b[i] ? 1 : 0;
    return out;
  }

  // The two charts' frames of the screen `chartScreen` makes with the chart marked: nothing of
  // either outside the boxes, and boxes of one shape at `scale`; unmarked (the control), the bars
  // show. Answers the marked pair.
  Pair expectChartsAlike(const std::function<Place(ChartMark)>& chartScreen,
                         const std::shared_ptr<Later>& later, const std::string& what,
                         double scale) {
    const Pair masked = compare(chartScreen(ChartMark::marked), kDataA, kDataB, later);
    EXPECT_EQ(masked.failure, "") << what;
    EXPECT_EQ(masked.differingOutside, 0) << what << ": ink shows";
    EXPECT_EQ(maskShapes(masked, scale).differing, 0)
        << what << ": mask pixels of one chart's masks only";
    const Pair shown = compare(chartScreen(ChartMark::none), kDataA, kDataB, later);
    EXPECT_GT(shown.differingOutside, kShown) << what << ", unmarked";
    return masked;
  }

  // A pixel the two frames show alike, within what JPEG does; the secrets change far more.
  static constexpr int kNoise = 24;
  // The fewest differing pixels a control must show: the secret is on the screen.
  static constexpr int kShown = 1000;

  std::int64_t now = 1'700'000'000'000;
  int lateDrops = 0;  // passes dropped for a change after the commit, taken again
};

// Pattern colours: an image tiled as a background or a border is a drawn image like any other.
TEST_F(SecretPairsTest, AnImagePaintedAsAPatternColourIsMaskedWithTheImages) {
  const Place background = [](View& root, const std::string& secret) {
    auto card = View::make(Rect{{10, 40}, {300, 120}});
    card->setBackgroundColor(colour(Color::pattern(nameImage(secret))));
    root.addSubview(card);
  };
  const Place border = [](View& root, const std::string& secret) {
    auto card = View::make(Rect{{10, 40}, {300, 140}});
    card->setBackgroundColor(colour(Color::white()));
    card->layer()->setBorderColor(colour(Color::pattern(nameImage(secret))));
    card->layer()->setBorderWidth(24);
    card->layer()->setCornerRadius(10);
    auto inside = platform::Label::make(Rect{{40, 50}, {220, 40}}, "Member since 2019");
    card->addSubview(inside);
    root.addSubview(card);
  };
  const Place layerBackground = [](View& root, const std::string& secret) {
    auto layer = platform::Layer::make();
    layer->setFrame(Rect{{10, 40}, {300, 120}});
    layer->setBackgroundColor(colour(Color::pattern(nameImage(secret))));
    root.layer()->addSublayer(layer);
  };
  const Place textColour = [](View& root, const std::string& secret) {
    auto label = platform::Label::make(Rect{{10, 40}, {300, 120}}, "MMMM");
    label->setFont(platform::Font::boldSystemFont(90));
    label->setTextColor(colour(Color::pattern(nameImage(secret))));
    root.addSubview(label);
  };
  struct Case {
    const char* what;
    const Place& place;
  };
  const Case cases[]{
      {"a view's background", background},
      {"a view's border with round corners", border},
      {"a stand-alone layer's background", layerBackground},
      {"a label's text colour", textColour},
  };
  effective.text = TextLevel::allow;
  for (const Case& c : cases) {
    effective.images = ImageLevel::maskAll;
    const Pair masked = compare(c.place, kNameA, kNameB);
    EXPECT_EQ(masked.failure, "") << c.what;
    EXPECT_EQ(masked.differingOutside, 0) << c.what << " under images MaskAll";
    effective.images = ImageLevel::allow;
    const Pair shown = compare(c.place, kNameA, kNameB);
    EXPECT_GT(shown.differingOutside, kShown) << c.what << " under images Allow";
  }
}

// Images MaskNonBundled is judged per image: an image view showing a symbol image keeps the
// symbol, while a photo it paints besides (its layer's contents, or its background as a pattern
// colour) is masked, as it would be in any other view.
TEST_F(SecretPairsTest, AnImageViewShowingASymbolMasksAPhotoItPaintsBesides) {
  // The symbol image view with the photo of `secret`; without the symbol when `symbol` is false.
  const auto contents = [](bool symbol) -> Place {
    return [symbol](View& root, const std::string& secret) {
      auto view = platform::ImageView::make(Rect{{10, 40}, {300, 120}});
      if (symbol) view->setImage(platform::Image::systemSymbol("star.fill", 60));
      view->layer()->setContents(std::make_shared<const platform::Image>(nameImage(secret)));
      root.addSubview(view);
    };
  };
  const auto background = [](bool symbol) -> Place {
    return [symbol](View& root, const std::string& secret) {
      auto view = platform::ImageView::make(Rect{{10, 40}, {300, 120}});
      if (symbol) view->setImage(platform::Image::systemSymbol("star.fill", 60));
      view->setBackgroundColor(colour(Color::pattern(nameImage(secret))));
      root.addSubview(view);
    };
  };
  struct Case {
    const char* what;
    std::function<Place(bool)> place;
  };
  const Case cases[]{
      {"a photo as the layer's contents", contents},
      {"a photo as the background's pattern", background},
  };
  effective.text = TextLevel::allow;
  for (const Case& c : cases) {
    effective.images = ImageLevel::maskNonBundled;
    const Pair masked = compare(c.place(true), kNameA, kNameB);
    EXPECT_EQ(masked.failure, "") << c.what;
    EXPECT_EQ(masked.differingOutside, 0) << c.what << " under images MaskNonBundled";
    // The symbol itself shows, in its tint colour: blue at the middle of the view.
    const auto shot = shoot(c.place(true), kNameA);
    ASSERT_TRUE(shot) << c.what;
    const double scale = shot->frame.width / kWindow.width;
    const auto at = [&](int x, int y, int channel) {
      const int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
      return shot->frame.rgb[(static_cast<std::size_t>(py) * shot->frame.width + px) * 3 + channel];
    };
    EXPECT_GT(at(160, 100, 2) - at(160, 100, 0), 100) << c.what << ": the symbol is masked";
    // Control: images allowed show each photo.
    effective.images = ImageLevel::allow;
    const Pair shown = compare(c.place(true), kNameA, kNameB);
    EXPECT_GT(shown.differingOutside, kShown) << c.what << " under images Allow";
  }
}

// A pattern the image level masks is hidden where it is painted (flat), not by a box over the
// finished frame, so what is drawn on it keeps its own verdict: a label on a textured card, or on
// a window's textured root view, shows its text wherever its text level does, and the plain view
// painted with the pattern is never blacked out. The photo in the pattern never shows.
TEST_F(SecretPairsTest, AMaskedPatternIsPaintedFlatAndWhatIsDrawnOnItKeepsItsVerdict) {
  constexpr const char* kFixed = "Cleo Fixed";
  // The secret in the pattern's photo (`inPattern`) or in the label on it, the other one fixed.
  const auto card = [kFixed](bool inPattern) -> Place {
    return [=](View& root, const std::string& secret) {
      auto view = View::make(Rect{{10, 40}, {300, 150}});
      view->setBackgroundColor(colour(Color::pattern(nameImage(inPattern ? secret : kFixed))));
      auto label = platform::Label::make(Rect{{20, 20}, {260, 40}}, inPattern ? kFixed : secret);
      label->setFont(platform::Font::boldSystemFont(28));
      view->addSubview(label);
      root.addSubview(view);
    };
  };
  const auto rootView = [kFixed](bool inPattern) -> Place {
    return [=](View& root, const std::string& secret) {
      root.setBackgroundColor(colour(Color::pattern(nameImage(inPattern ? secret : kFixed))));
      auto label = platform::Label::make(Rect{{30, 60}, {260, 40}}, inPattern ? kFixed : secret);
      label->setFont(platform::Font::boldSystemFont(28));
      root.addSubview(label);
    };
  };
  struct Case {
    const char* what;
    std::function<Place(bool)> place;
    Rect bare;  // a part of the textured view where nothing is drawn on it, in window points
  };
  const Case cases[]{
      {"a label on a textured card", card, Rect{{20, 120}, {280, 60}}},
      {"a label on a window's textured root view", rootView, Rect{{20, 150}, {280, 80}}},
  };
  for (const Case& c : cases) {
    for (const ImageLevel images : {ImageLevel::maskAll, ImageLevel::maskNonBundled}) {
      effective.images = images;
      effective.text = TextLevel::allow;
      const Pair photo = compare(c.place(true), kNameA, kNameB);
      EXPECT_EQ(photo.failure, "") << c.what;
      EXPECT_EQ(photo.differingOutside, 0) << c.what << ": the pattern's photo shows";
      const Pair text = compare(c.place(false), kNameA, kNameB);
      EXPECT_GT(text.differingOutside, kShown) << c.what << ": the text its level shows is masked";
      // The textured view itself is painted, not blacked out.
      const auto shot = shoot(c.place(true), kNameA);
      ASSERT_TRUE(shot) << c.what;
      const double scale = shot->frame.width / kWindow.width;
      EXPECT_GT(shot->frame.meanLuma(static_cast<int>(c.bare.minX() * scale),
                                     static_cast<int>(c.bare.minY() * scale),
                                     static_cast<int>(c.bare.maxX() * scale),
                                     static_cast<int>(c.bare.maxY() * scale)),
                100)
          << c.what << ": a plain view is blacked out";
      // Control: the label's own text level still masks it on the flat pattern.
      effective.text = TextLevel::maskAll;
      EXPECT_EQ(compare(c.place(false), kNameA, kNameB).differingOutside, 0) << c.what;
    }
    // Control: images allowed show each photo.
    effective.images = ImageLevel::allow;
    effective.text = TextLevel::allow;
    EXPECT_GT(compare(c.place(true), kNameA, kNameB).differingOutside, kShown) << c.what;
  }
}

// A host's drawing override, whatever class it overrides: masked wherever its view's text or
// images are, and a view the policy cannot place (a plain view's or a container's subclass) fails
// closed.
TEST_F(SecretPairsTest, AHostsOwnDrawingIsMaskedWhereItsViewsTextOrImagesAre) {
  const Place imageView = [](View& root, const std::string& secret) {
    root.addSubview(
        std::make_shared<HostDrawn<platform::ImageView>>(Rect{{10, 40}, {300, 60}}, secret));
  };
  const Place container = [](View& root, const std::string& secret) {
    auto stack =
        std::make_shared<HostDrawn<platform::StackView>>(Rect{{10, 40}, {300, 60}}, secret);
    root.addSubview(stack);
  };
  const Place plain = [](View& root, const std::string& secret) {
    root.addSubview(std::make_shared<HostDrawn<View>>(Rect{{10, 40}, {300, 60}}, secret));
  };
  struct Case {
    const char* what;
    const Place& place;
    TextLevel text;
    ImageLevel images;
    bool shows;  // the level lets the drawing through
  };
  const Case cases[]{
      {"an image view subclass under text MaskAll", imageView, TextLevel::maskAll,
       ImageLevel::allow, false},
      {"an image view subclass under images MaskNonBundled", imageView, TextLevel::allow,
       ImageLevel::maskNonBundled, false},
      {"an image view subclass under Allow", imageView, TextLevel::allow, ImageLevel::allow, true},
      {"a container subclass under text MaskAll", container, TextLevel::maskAll, ImageLevel::allow,
       false},
      {"a container subclass under images MaskAll", container, TextLevel::allow,
       ImageLevel::maskAll, false},
      // A container's subclass that overrides its drawing is no framework container.
      {"a container subclass under Allow", container, TextLevel::allow, ImageLevel::allow, false},
      {"a plain view subclass under text MaskAll", plain, TextLevel::maskAll, ImageLevel::allow,
       false},
      // Content the policy cannot recognise: masked whatever the levels.
      {"a plain view subclass under Allow", plain, TextLevel::allow, ImageLevel::allow, false},
  };
  for (const Case& c : cases) {
    effective.text = c.text;
    effective.images = c.images;
    const Pair pair = compare(c.place, kNameA, kNameB);
    EXPECT_EQ(pair.failure, "") << c.what;
    if (c.shows) {
      EXPECT_GT(pair.differingOutside, kShown) << c.what;
    } else {
      EXPECT_EQ(pair.differingOutside, 0) << c.what;
    }
  }
}

// A host's subclass of a framework container that draws a name itself fails closed under every
// level, as a plain view's subclass does: the framework's containers draw nothing of their own,
// but such a subclass may draw anything. Each container below showed the name under the default
// levels (allow) before. The controls: the plain view's subclass (masked already), a label's
// subclass drawing the same name (a label keeps its kind: the drawing does reach the frame), and
// containers that draw nothing of their own (the framework's stack view, and a host's subclass that
// only lays out) around a label: not blacked out, the label's name shows.
TEST_F(SecretPairsTest, AHostsContainerSubclassDrawingItsOwnContentFailsClosedUnderEveryLevel) {
  const Rect frame{{10, 40}, {300, 60}};
  const auto drawing = [frame]<class Base>() -> Place {
    return [frame](View& root, const std::string& secret) {
      root.addSubview(std::make_shared<HostDrawn<Base>>(frame, secret));
    };
  };
  struct Drawer {
    const char* what;
    Place place;
  };
  const Drawer drawers[]{
      {"a stack view subclass", drawing.operator()<platform::StackView>()},
      {"a scroll view subclass", drawing.operator()<platform::ScrollView>()},
      {"a navigation bar subclass", drawing.operator()<platform::NavigationBar>()},
      {"a toolbar subclass", drawing.operator()<platform::Toolbar>()},
      {"a visual effect view subclass", drawing.operator()<platform::VisualEffectView>()},
      {"a plain view subclass", drawing.operator()<View>()},
  };
  const TextLevel textLevels[]{TextLevel::allow, TextLevel::maskInputs, TextLevel::maskAll};
  const ImageLevel imageLevels[]{ImageLevel::allow, ImageLevel::maskNonBundled,
                                 ImageLevel::maskAll};
  for (const Drawer& d : drawers) {
    for (const TextLevel text : textLevels) {
      for (const ImageLevel images : imageLevels) {
        effective.text = text;
        effective.images = images;
        const Pair pair = compare(d.place, kNameA, kNameB);
        EXPECT_EQ(pair.failure, "") << d.what;
        EXPECT_EQ(pair.differingOutside, 0)
            << d.what << " under text level " << static_cast<int>(text) << ", image level "
            << static_cast<int>(images);
      }
    }
  }

  // Controls, under Allow.
  effective.text = TextLevel::allow;
  effective.images = ImageLevel::allow;
  const Pair label = compare(drawing.operator()<platform::Label>(), kNameA, kNameB);
  EXPECT_GT(label.differingOutside, kShown) << "a label subclass drawing the name";
  for (const Drawer& d :
       {Drawer{"the framework's stack view", nameInStack<platform::StackView>(frame)},
        Drawer{"a stack view subclass that only lays out", nameInStack<HostStack>(frame)}}) {
    const Pair pair = compare(d.place, kNameA, kNameB);
    EXPECT_EQ(pair.failure, "") << d.what;
    EXPECT_GT(pair.differingOutside, kShown) << d.what << " around a label";
  }
}

// A host's subclass of a framework container that gives its layer an image (a photo of the
// person's card), overriding no drawing, draws content of its own and fails closed under the
// default levels, as a plain view with layer contents does. The controls: the framework's own
// container given the same image keeps its exemption (its layer's image is judged by the image
// level alone: shown under Allow, painted flat under MaskAll), and a host's subclass that only
// lays out shows the label it holds.
TEST_F(SecretPairsTest, AHostsContainerSubclassWithLayerContentsFailsClosed) {
  const Rect frame{{10, 40}, {300, 80}};
  const auto withContents = [frame]<class Container>() -> Place {
    return [frame](View& root, const std::string& secret) {
      auto container = std::make_shared<Container>(frame);
      // Clear, so that a bar draws no tint over its layer's image.
      container->setBackgroundColor(colour(Color::clear()));
      container->layer()->setContents(std::make_shared<const platform::Image>(nameImage(secret)));
      root.addSubview(container);
    };
  };
  // Subclasses that draw nothing themselves: each only sets its layer's contents.
  const auto subclass = [&]<class Base>() {
    struct HostContainer : Base {
      using Base::Base;
    };
    return withContents.template operator()<HostContainer>();
  };
  struct Row {
    const char* what;
    Place place;
  };
  const Row subclasses[]{
      {"a stack view subclass", subclass.operator()<platform::StackView>()},
      {"a scroll view subclass", subclass.operator()<platform::ScrollView>()},
      {"a navigation bar subclass", subclass.operator()<platform::NavigationBar>()},
      {"a tab bar subclass", subclass.operator()<platform::TabBar>()},
      {"a toolbar subclass", subclass.operator()<platform::Toolbar>()},
      {"a visual effect view subclass", subclass.operator()<platform::VisualEffectView>()},
  };
  effective.text = TextLevel::allow;
  effective.images = ImageLevel::allow;
  for (const Row& row : subclasses) {
    const Pair pair = compare(row.place, kNameA, kNameB);
    EXPECT_EQ(pair.failure, "") << row.what;
    EXPECT_EQ(pair.differingOutside, 0) << row.what << " under the default levels";
  }

  const Place framework = withContents.operator()<platform::StackView>();
  EXPECT_GT(compare(framework, kNameA, kNameB).differingOutside, kShown)
      << "the framework's stack view under images Allow";
  effective.images = ImageLevel::maskAll;
  const Pair flat = compare(framework, kNameA, kNameB);
  EXPECT_EQ(flat.failure, "");
  EXPECT_EQ(flat.differingOutside, 0) << "the framework's stack view under images MaskAll";
  EXPECT_TRUE(flat.masksA.empty()) << "painted flat, not boxed";

  effective.images = ImageLevel::allow;
  const Pair laysOut = compare(nameInStack<HostStack>(frame), kNameA, kNameB);
  EXPECT_EQ(laysOut.failure, "");
  EXPECT_GT(laysOut.differingOutside, kShown) << "a stack view subclass that only lays out";
  EXPECT_TRUE(laysOut.masksA.empty()) << "not blacked out";
}

// A masked text run covers the place its text was laid out in: the same box for any name.
TEST_F(SecretPairsTest, AMaskedTextsBoxIsThePlaceItWasLaidOutInNotItsInk) {
  using namespace testing::secretPlaces;
  struct Case {
    const char* what;
    const Place& place;
    double scale;
  };
  const Case cases[]{
      {"a navigation title", navigationTitle, 1},
      {"a navigation title at scale 2", navigationTitle, 2},
      {"a toolbar item", toolbarItem, 1},
      {"a tab title at scale 2", tabTitle, 2},
      {"a text layer used as a layer mask", maskingTextLayer, 1},
      {"a text layer used as a layer mask at scale 2", maskingTextLayer, 2},
  };
  for (const Case& c : cases) {
    platform::Screen::main().setScale(c.scale);
    effective.text = TextLevel::maskAll;
    const Pair masked = compare(c.place, kNameA, kNameB);
    EXPECT_EQ(masked.failure, "") << c.what;
    EXPECT_FALSE(masked.masksA.empty()) << c.what;
    EXPECT_EQ(masked.masksA, masked.masksB) << c.what << ": the box tells the names apart";
    EXPECT_EQ(masked.differingOutside, 0) << c.what;
    EXPECT_EQ(masked.differing, 0) << c.what;
    effective.text = TextLevel::allow;
    const Pair shown = compare(c.place, kNameA, kNameB);
    EXPECT_GT(shown.differingOutside, kShown) << c.what << " under Allow";
  }
}

// Content wrapped for masking, laid out again by the host after it was wrapped (in the same turn,
// before the commit): whatever it draws is masked where it is drawn, as when the card is marked
// itself. Not wrapped, the same layouts show the name.
TEST_F(SecretPairsTest, WrappedContentIsMaskedWhereverTheHostsLayoutPutsIt) {
  using Layout = std::function<void(View & card, View & name)>;
  enum class Mark { wrapped, markedItself, none };
  const auto card = [](Mark mark, Layout layout) -> Place {
    return [mark, layout](View& root, const std::string& secret) {
      auto card = View::make(Rect{{10, 20}, {150, 60}});
      card->setBackgroundColor(colour(Color::rgba(1, 0.95, 0.8)));
      root.addSubview(card);
      auto name = platform::Label::make(Rect{{8, 8}, {140, 40}}, secret);
      name->setFont(platform::Font::boldSystemFont(24));
      card->addSubview(name);
      if (mark == Mark::wrapped) screenRecordingMask(card);
      if (mark == Mark::markedItself) card->setScreenRecordingMask(true);
      layout(*card, *name);
    };
  };
  struct Case {
    const char* what;
    Layout layout;
  };
  const Case cases[]{
      {"its frame set again",
       [](View& card, View&) {
         card.setFrame(Rect{{40, 120}, {150, 60}});
       }},
      {"grown",
       [](View& card, View& name) {
         card.setFrame(Rect{{0, 0}, {300, 200}});
         name.setFrame(Rect{{8, 120}, {280, 40}});
       }},
      {"a label hanging past the card",
       [](View&, View& name) {
         name.setFrame(Rect{{8, 70}, {280, 40}});
       }},
  };
  effective.text = TextLevel::allow;
  for (const Case& c : cases) {
    const Pair wrapped = compare(card(Mark::wrapped, c.layout), kNameA, kNameB);
    EXPECT_EQ(wrapped.failure, "") << c.what;
    EXPECT_EQ(wrapped.differingOutside, 0) << c.what << ", wrapped";
    const Pair marked = compare(card(Mark::markedItself, c.layout), kNameA, kNameB);
    EXPECT_EQ(marked.differingOutside, 0) << c.what << ", marked itself";
    const Pair shown = compare(card(Mark::none, c.layout), kNameA, kNameB);
    EXPECT_GT(shown.differingOutside, kShown) << c.what << ", not wrapped";
  }
}

// A marked chart of plain views whose bars hang past its card (taller than the card, or pulled
// down by a transform), or the same chart wrapped for masking: one box hides all it draws, the
// card and every bar, so two charts of other data reaching as far (the same tallest bar) give
// masks of the same shape and frames alike to the pixel, at scales 1 and 3. The masks used to be
// the card and a box per bar outside it, as tall as the bar. The controls: not marked, the bars
// show; a name label pulled past its card under text MaskAll is boxed by its own frame.
TEST_F(SecretPairsTest, AMarkedViewIsOneBoxOverAllItDraws) {
  enum class Hang { tall, pulled };
  const auto chart = [](ChartMark mark, Hang hang) -> Place {
    return [mark, hang](View& root, const std::string& data) {
      // Pulled, the plot is moved down past the card, its bars a third as tall.
      if (hang == Hang::tall) {
        chartCard(root, Rect{{20, 20}, {200, 50}}, data, mark);
      } else {
        chartCard(root, Rect{{20, 20}, {200, 50}}, data, mark, 1.0 / 3,
                  platform::AffineTransform::translation(0, 25));
      }
    };
  };
  struct Case {
    const char* what;
    ChartMark mark;
    Hang hang;
  };
  const Case cases[]{
      {"a marked chart with bars taller than its card", ChartMark::marked, Hang::tall},
      {"a marked chart with bars pulled past its card", ChartMark::marked, Hang::pulled},
      {"a wrapped chart with bars taller than its card", ChartMark::wrapped, Hang::tall},
      {"a wrapped chart with bars pulled past its card", ChartMark::wrapped, Hang::pulled},
  };
  effective.text = TextLevel::allow;
  for (const double scale : {1.0, 3.0}) {
    platform::Screen::main().setScale(scale);
    for (const Case& c : cases) {
      const Pair masked = compare(chart(c.mark, c.hang), kDataA, kDataB);
      EXPECT_EQ(masked.failure, "") << c.what << " at scale " << scale;
      const MaskShapes shapes = maskShapes(masked, scale);
      EXPECT_EQ(shapes.differing, 0)
          << c.what << " at scale " << scale << ": mask pixels of one chart's masks only";
      EXPECT_TRUE(shapes.oneBoxA && shapes.oneBoxB)
          << c.what << " at scale " << scale << ": not one box, boxes of A " << masked.masksA.size()
          << ", of B " << masked.masksB.size();
      EXPECT_EQ(masked.differingOutside, 0) << c.what << " at scale " << scale << ": ink shows";
      EXPECT_EQ(masked.differing, 0) << c.what << " at scale " << scale << ": the frames differ";
      // The box holds the card and the tallest bar, whichever way it hangs.
      const int bottom = static_cast<int>(
          std::ceil((c.hang == Hang::tall ? 20 + 10 + 150 : 20 + 10 + 25 + 50) * scale));
      EXPECT_EQ(shapes.boxA,
                (VernaloPixelRect{static_cast<int>(20 * scale), static_cast<int>(20 * scale),
                                  static_cast<int>(220 * scale), bottom}))
          << c.what << " at scale " << scale;
      // Control: not marked, the two charts' bars show.
      const Pair shown = compare(chart(ChartMark::none, c.hang), kDataA, kDataB);
      EXPECT_GT(shown.differingOutside, kShown) << c.what << " at scale " << scale << ", unmarked";
      EXPECT_TRUE(shown.masksA.empty()) << c.what << ", unmarked";
    }
    // Control: a name label pulled past its card, masked by the text level, is boxed by its own
    // frame (the card is not masked).
    const Place pulledName = [](View& root, const std::string& secret) {
      auto card = View::make(Rect{{20, 20}, {200, 50}});
      card->setBackgroundColor(colour(Color::rgba(1, 0.95, 0.8)));
      root.addSubview(card);
      auto name = platform::Label::make(Rect{{10, 10}, {180, 30}}, secret);
      name->setFont(platform::Font::boldSystemFont(22));
      name->setTransform(platform::AffineTransform::translation(0, 60));
      card->addSubview(name);
    };
    effective.text = TextLevel::maskAll;
    const Pair name = compare(pulledName, kNameA, kNameB);
    EXPECT_EQ(name.failure, "");
    const MaskShapes nameShapes = maskShapes(name, scale);
    EXPECT_EQ(nameShapes.differing, 0) << "a name label pulled past its card at scale " << scale;
    EXPECT_EQ(name.differingOutside, 0) << "a name label pulled past its card at scale " << scale;
    // Its frame, with the one pixel on each side its text's run may touch.
    const VernaloPixelRect frame{static_cast<int>(30 * scale), static_cast<int>(90 * scale),
                                 static_cast<int>(210 * scale), static_cast<int>(120 * scale)};
    EXPECT_TRUE(nameShapes.oneBoxA && std::abs(nameShapes.boxA.minX - frame.minX) <= 1 &&
                std::abs(nameShapes.boxA.minY - frame.minY) <= 1 &&
                std::abs(nameShapes.boxA.maxX - frame.maxX) <= 1 &&
                std::abs(nameShapes.boxA.maxY - frame.maxY) <= 1)
        << "a name label pulled past its card at scale " << scale;
    effective.text = TextLevel::allow;
  }
}

// A marked chart whose layer the host put into a layer that slides 160 points over a second (a
// sheet view's layer, or a stand-alone layer as a preview has), photographed half way: one box
// hides all it draws where it is drawn now, the same box for any data reaching as far. The walk
// used to place such a layer where it would stand at rest, its bars showing beside the box. The
// control: not marked, the bars show.
TEST_F(SecretPairsTest, AChartInAHolderThatSlidesIsMaskedWhereItIsDrawn) {
  using namespace std::chrono_literals;
  enum class Holder { sheet, standAlone };
  const auto clockNow = clock.get();
  const auto sliding = [clockNow](Holder holder, ChartMark mark,
                                  const std::shared_ptr<Later>& later) -> Place {
    return [=](View& root, const std::string& data) {
      const Rect start{{-100, 20}, {320, 210}};
      auto chart = chartCard(root, Rect{{70, 10}, {200, 50}}, data, mark);
      std::function<void()> slide;
      if (holder == Holder::sheet) {
        auto sheet = View::make(start);
        sheet->setBackgroundColor(colour(Color::rgba(0.85, 0.85, 0.85)));
        root.addSubview(sheet);
        sheet->layer()->addSublayer(chart->layer());
        slide = [sheet] {
          const platform::Point at = sheet->center();
          View::animate(1s, [&] { sheet->setCenter(platform::Point{at.x + 160, at.y}); });
        };
      } else {
        auto preview = platform::Layer::make();
        preview->setFrame(start);
        root.layer()->addSublayer(preview);
        preview->addSublayer(chart->layer());
        slide = [preview] {
          const platform::Point from = preview->position();
          const platform::Point to{from.x + 160, from.y};
          preview->setPosition(to);
          platform::BasicAnimation along;
          along.keyPath = "position";
          along.fromValue = from;
          along.toValue = to;
          along.duration = 1s;
          preview->addAnimation(along, "slide");
        };
      }
      later->step = [slide, clockNow] {
        slide();
        clockNow->advance(500ms);
        platform::Transaction::commit();
      };
    };
  };
  struct Case {
    const char* what;
    Holder holder;
  };
  const Case cases[]{
      {"a marked chart in a sliding sheet view's layer", Holder::sheet},
      {"a marked chart in a sliding stand-alone layer", Holder::standAlone},
  };
  effective.text = TextLevel::allow;
  for (const double scale : {1.0, 3.0}) {
    platform::Screen::main().setScale(scale);
    for (const Case& c : cases) {
      const auto later = std::make_shared<Later>();
      const std::string what = c.what + std::string(" at scale ") + std::to_string(scale);
      const Pair masked = expectChartsAlike(
          [&](ChartMark mark) { return sliding(c.holder, mark, later); }, later, what, scale);
      EXPECT_EQ(masked.differing, 0) << what << ": the frames differ";
      // Half way, the card stands 80 points right of where it started.
      EXPECT_EQ(maskShapes(masked, scale).boxA.minX, static_cast<int>(50 * scale)) << what;
    }
  }
  EXPECT_EQ(lateDrops, 0) << "an animation is no change after the commit";
}

// A clip the host sets after the commit, in the main-loop turn of the pass, on a marked chart whose
// bars stand past it or on the container the chart hangs out of: the renderer draws the last
// commit, unclipped, so the pass is dropped and the next one, after the commit, has nothing of the
// chart outside its box. The walk used to read the new clip while the renderer drew none, the bars
// showing below the clipped box. The control: not marked, the bars show.
TEST_F(SecretPairsTest, AClipSetAfterTheCommitIsNotTakenAsDrawn) {
  enum class Clipped { chart, container };
  const auto screen = [](Clipped clipped, ChartMark mark, const std::shared_ptr<Later>& later) {
    return Place{[=](View& root, const std::string& data) {
      auto container = View::make(Rect{{20, 20}, {240, 110}});
      root.addSubview(container);
      // Bars up to 150 points from the plot's top: past the chart and past its container.
      auto chart = chartCard(*container, Rect{{10, 10}, {200, 90}}, data, mark);
      const auto clips = clipped == Clipped::chart ? chart : container;
      later->step = [clips] { clips->setClipsToBounds(true); };
    }};
  };
  struct Case {
    const char* what;
    Clipped clipped;
  };
  const Case cases[]{
      {"a marked chart clipped after the commit", Clipped::chart},
      {"a marked chart's container clipped after the commit", Clipped::container},
  };
  effective.text = TextLevel::allow;
  for (const double scale : {1.0, 3.0}) {
    platform::Screen::main().setScale(scale);
    for (const Case& c : cases) {
      const auto later = std::make_shared<Later>();
      const int drops = lateDrops;
      expectChartsAlike([&](ChartMark mark) { return screen(c.clipped, mark, later); }, later,
                        c.what + std::string(" at scale ") + std::to_string(scale), scale);
      // Each secret's pass in the turn of the change is dropped, marked and not.
      EXPECT_EQ(lateDrops - drops, 4) << c.what;
    }
  }
}

}  // namespace
}  // namespace vernalo
