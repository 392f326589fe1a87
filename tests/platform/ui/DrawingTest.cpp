/*
 * Draws view trees into bitmaps and checks the pixels, and also the runs a recorder collects while
 * drawing. Most tests build views in a white window, commit, render at a scale and then read
 * single pixels or count those that differ from a background. Tests of runs attach a recorder to
 * the bitmap's context, draw with that context pushed as the current one, and detach the recorder
 * before reading it. Frames are in points and pixels are points times scale, with row 0 at the
 * top.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Animation.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/ViewDrawingOverride.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/DrawingLibrary.hpp"
#include "platform/ui/graphics/DrawnRuns.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "platform/ui/graphics/TextDrawing.hpp"
#include "support/common/RenderOutput.hpp"

namespace vernalo::platform {
namespace {

// Pixel values have alpha in the top byte, then red, green and blue, so opaque red is 0xffff0000.
constexpr std::uint32_t kWhite = 0xffffffffu;
constexpr std::uint32_t kRed = 0xffff0000u;
constexpr std::uint32_t kBlue = 0xff0000ffu;
constexpr std::uint32_t kGreen = 0xff00ff00u;

// Backgrounds, border colours and text layer colours are set here as shared constant colours, so
// this wraps a plain one.
std::shared_ptr<const Color> paint(Color color) {
  return std::make_shared<const Color>(std::move(color));
}

// A plain view that draws one line of text in its bounds, as a label does.
class CaptionView : public View {
 public:
  CaptionView(Rect frame, std::string text) : View(frame), text_(std::move(text)) {}
  // Overriding this method is what makes the drawing count as the host's own, which a later test
  // of drawing kinds relies on.
  void drawContent(GraphicsContext& context, Rect bounds) const override {
    TextStyle style;
    style.font = Font::systemFont(17);
    style.color = Color::label();
    style.verticalAlignment = VerticalTextAlignment::center;
    drawText(context, text_, style, bounds);
  }

 private:
  std::string text_;
};

std::shared_ptr<View> box(Rect frame, Color background) {
  auto view = View::make(frame);
  view->setBackgroundColor(paint(std::move(background)));
  return view;
}

// The white background matches the window's, so in a white window only the text itself differs
// from kWhite and can be counted as ink.
std::shared_ptr<View> caption(Rect frame, std::string text) {
  auto view = std::make_shared<CaptionView>(frame, std::move(text));
  view->setBackgroundColor(paint(Color::white()));
  return view;
}

using testing::renderView;
using testing::samePixels;

// Pixels in [x0, x1) × [y0, y1) that differ from `background`.
int inkIn(const BitmapContext& bitmap, int x0, int y0, int x1, int y1, std::uint32_t background) {
  int ink = 0;
  // The upper ends are excluded, so a frame's minimum and maximum can be passed as they are and
  // areas side by side share no pixel.
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ink += bitmap.pixel(x, y) != background ? 1 : 0;
  return ink;
}

// The application is shared by the whole process, so it is reset on both sides of a test: neither
// windows nor styles left by another test, nor those of this one, can affect a later rendering.
class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override { Application::shared().reset(); }
  void TearDown() override { Application::shared().reset(); }

  // A visible 390 × 844 window with a white background, committed.
  std::shared_ptr<Window> phoneWindow() {
    auto window = Window::make(Rect{{0, 0}, {390, 844}});
    // A dynamic colour: it gives white in the light style, which the checks against kWhite depend
    // on.
    window->setBackgroundColor(paint(Color::systemBackground()));
    window->makeKeyAndVisible();
    return window;
  }
};

TEST_F(DrawingTest, APhoneWindowAtScaleThreeFillsItsPixelsTopRowFirst) {
  auto window = phoneWindow();
  window->addSubview(box({{0, 0}, {390, 20}}, Color::red()));     // a status bar
  window->addSubview(box({{0, 824}, {390, 20}}, Color::blue()));  // a bottom bar
  Transaction::commit();

  auto frame = renderView(*window, 3);
  ASSERT_TRUE(frame);
  // 390 × 3 = 1170 and 844 × 3 = 2532.
  EXPECT_EQ(frame->pixelWidth(), 1170);
  EXPECT_EQ(frame->pixelHeight(), 2532);
  EXPECT_EQ(frame->pixel(0, 0), kRed);
  // The top bar is 20 points high, so it fills rows 0 to 59 at this scale and row 60 is the first
  // white one. The bottom bar starts at 824 × 3 = 2472.
  EXPECT_EQ(frame->pixel(1169, 59), kRed);
  EXPECT_EQ(frame->pixel(0, 60), kWhite);
  EXPECT_EQ(frame->pixel(600, 1200), kWhite);
  EXPECT_EQ(frame->pixel(0, 2472), kBlue);
  EXPECT_EQ(frame->pixel(1169, 2531), kBlue);
  std::uint32_t first;
  // Copies the first four bytes into an integer in the host's byte order, with no cast of the byte
  // pointer.
  std::memcpy(&first, frame->data(), sizeof first);
  EXPECT_EQ(first, kRed);  // row 0 of the memory is the window's top

  // Drawing the same tree twice must give the same pixels.
  EXPECT_TRUE(samePixels(*frame, *renderView(*window, 3)));
}

TEST_F(DrawingTest, TextLandsInsideItsViewsFrameOnly) {
  auto window = phoneWindow();
  window->addSubview(caption({{20, 100}, {200, 30}}, "Welcome back"));
  Transaction::commit();
  for (double scale : {1.0, 3.0}) {
    auto frame = renderView(*window, scale);
    const int x0 = static_cast<int>(20 * scale), y0 = static_cast<int>(100 * scale);
    const int x1 = static_cast<int>(220 * scale), y1 = static_cast<int>(130 * scale);
    // The least amount of ink grows with the area of a pixel grid: 80 pixels at scale 1 and 720 at
    // scale 3.
    EXPECT_GT(inkIn(*frame, x0, y0, x1, y1, kWhite), 80 * scale * scale) << scale;
    const int all = inkIn(*frame, 0, 0, frame->pixelWidth(), frame->pixelHeight(), kWhite);
    // If the whole bitmap holds no more ink than the frame does, none fell outside it.
    EXPECT_EQ(all, inkIn(*frame, x0, y0, x1, y1, kWhite)) << scale;
    EXPECT_TRUE(samePixels(*frame, *renderView(*window, scale))) << scale;
  }
}

// One case: a tree under the window and the pixels (at scale 1) it must give.
struct PixelCase {
  const char* name;
  // Adds the case's views to a new window; the commit and the rendering come afterwards, the same
  // for all cases.
  std::function<void(Window&)> build;
  std::vector<std::tuple<int, int, std::uint32_t>> pixels;
};

TEST_F(DrawingTest, VisibilityClippingAlphaTransformAndLayerLooks) {
  const PixelCase cases[] = {
      {"a hidden view and what it holds draw nothing",
       [](Window& w) {
         auto hidden = box({{0, 0}, {100, 100}}, Color::red());
         // The point (50, 80) lies below this caption but inside the red box, so it would be red
         // if hiding reached the subview alone.
         hidden->addSubview(caption({{0, 0}, {100, 50}}, "secret"));
         hidden->setHidden(true);
         w.addSubview(hidden);
       },
       {{10, 10, kWhite}, {50, 80, kWhite}}},
      {"alpha 0 draws nothing",
       [](Window& w) {
         auto clear = box({{0, 0}, {100, 100}}, Color::red());
         clear->setAlpha(0);
         w.addSubview(clear);
       },
       {{50, 50, kWhite}}},
      {"clipping keeps a subview inside its superview",
       [](Window& w) {
         auto clip = box({{0, 0}, {50, 50}}, Color::blue());
         clip->setClipsToBounds(true);
         // The red box would reach to 125, but the clip stops it at 50: (40, 40) is red, while
         // (60, 60) and (40, 60) stay white.
         clip->addSubview(box({{25, 25}, {100, 100}}, Color::red()));
         w.addSubview(clip);
       },
       {{10, 10, kBlue}, {40, 40, kRed}, {60, 60, kWhite}, {40, 60, kWhite}}},
      {"without clipping a subview shows beyond its superview",
       [](Window& w) {
         auto open = box({{0, 0}, {50, 50}}, Color::blue());
         open->addSubview(box({{25, 25}, {100, 100}}, Color::red()));
         w.addSubview(open);
       },
       {{10, 10, kBlue}, {40, 40, kRed}, {60, 60, kRed}}},
      {"later subviews draw above earlier ones",
       [](Window& w) {
         w.addSubview(box({{0, 0}, {60, 60}}, Color::red()));
         w.addSubview(box({{30, 30}, {60, 60}}, Color::green()));
       },
       {{10, 10, kRed}, {40, 40, kGreen}}},
      {"half alpha composes the whole subtree once",
       [](Window& w) {
         auto half = box({{0, 0}, {100, 100}}, Color::black());
         half->addSubview(box({{0, 0}, {50, 50}}, Color::black()));
         // Black at one half over white gives 0x7f. The subtree is composed first and faded once,
         // so the corner where both boxes lie has the same grey; fading each box by itself would
         // leave about a quarter of the white there.
         half->setAlpha(0.5);
         w.addSubview(half);
       },
       {{10, 10, 0xff7f7f7fu}, {80, 80, 0xff7f7f7fu}}},
      {"a higher zPosition draws above later siblings",
       [](Window& w) {
         auto raised = box({{0, 0}, {60, 60}}, Color::red());
         // The point (40, 40) lies in both boxes. The red one was added first and would be covered
         // without the raised position.
         raised->layer()->setZPosition(1);
         w.addSubview(raised);
         w.addSubview(box({{30, 30}, {60, 60}}, Color::green()));
       },
       {{40, 40, kRed}, {70, 70, kGreen}}},
      {"a view outside the window still draws a subview that comes back in",
       [](Window& w) {
         auto outside = box({{-200, 0}, {100, 100}}, Color::red());
         // In the window this box starts at -200 + 250 = 50, so (60, 30) is inside it. Skipping
         // the whole subtree because its parent is out of sight would lose it.
         outside->addSubview(box({{250, 10}, {50, 50}}, Color::blue()));
         w.addSubview(outside);
       },
       {{60, 30, kBlue}, {10, 80, kWhite}}},
      {"a transform turns the view about its centre",
       [](Window& w) {
         auto turned = box({{100, 100}, {100, 20}}, Color::red());
         // The centre is (150, 110). A quarter turn makes the 100 by 20 box cover x 140 to 160 and
         // y 60 to 160, so (150, 70) turns red and (110, 110), inside the unturned box, is white.
         turned->setTransform(AffineTransform::rotation(M_PI / 2));
         w.addSubview(turned);
       },
       {{150, 70, kRed}, {150, 125, kRed}, {110, 110, kWhite}}},
      {"a scroll offset moves the content up",
       [](Window& w) {
         auto scroller = box({{0, 0}, {100, 100}}, Color::white());
         scroller->setClipsToBounds(true);
         scroller->addSubview(box({{0, 100}, {100, 40}}, Color::red()));
         // Content at y 100 shows at 100 - 60 = 40, so the red strip fills rows 40 to 79. Row 39
         // is checked as the last one above it.
         scroller->setBounds({{0, 60}, {100, 100}});
         w.addSubview(scroller);
       },
       {{50, 50, kRed}, {50, 39, kWhite}, {50, 99, kWhite}}},
      {"round corners, border and layer contents",
       [](Window& w) {
         auto card = box({{0, 0}, {100, 100}}, Color::blue());
         // The pixel (1, 1) lies about 26 points from the corner's centre at (20, 20), beyond the
         // radius, so the window shows there. The border takes the outer 4 points, which is why x
         // 1 is red and x 10 is blue.
         card->layer()->setCornerRadius(20);
         card->layer()->setBorderWidth(4);
         card->layer()->setBorderColor(paint(Color::red()));
         auto picture = View::make({{30, 30}, {40, 40}});
         // The 4 by 4 image is stretched over the 40 by 40 layer, so the middle of the card is
         // green.
         picture->layer()->setContents(
             std::make_shared<const Image>(Image::filled({4, 4}, 1, Color::green())));
         card->addSubview(picture);
         w.addSubview(card);
       },
       {{1, 1, kWhite}, {1, 50, kRed}, {50, 2, kRed}, {10, 50, kBlue}, {50, 50, kGreen}}},
      {"a view without area draws nothing of its own, what it holds still shows",
       [](Window& w) {
         // With a width of -40 the view paints nothing, not even between -30 and 10, where (5, 30)
         // lies. Its subview is still placed from x 10 and so starts at 10 + 40 = 50.
         auto flat = box({{10, 10}, {-40, 60}}, Color::red());
         flat->addSubview(box({{40, 0}, {40, 40}}, Color::blue()));
         w.addSubview(flat);
       },
       {{5, 30, kWhite}, {60, 30, kBlue}}},
      {"a clipping view without area hides what it holds",
       [](Window& w) {
         auto flat = box({{10, 10}, {0, 60}}, Color::red());
         // An area of no width clips everything away. Without the clip the blue box would cover
         // (20, 20).
         flat->setClipsToBounds(true);
         flat->addSubview(box({{0, 0}, {40, 40}}, Color::blue()));
         w.addSubview(flat);
       },
       {{20, 20, kWhite}}},
      {"opacity at or below 0.01 draws nothing",
       [](Window& w) {
         auto faint = box({{0, 0}, {50, 50}}, Color::black());
         // The limit itself counts as invisible. Black at 0.01 would darken white by only two or
         // three steps of 255, which an exact comparison still catches.
         faint->setAlpha(0.01);
         w.addSubview(faint);
         auto fainter = box({{50, 0}, {50, 50}}, Color::black());
         fainter->setAlpha(0.005);
         w.addSubview(fainter);
       },
       {{25, 25, kWhite}, {75, 25, kWhite}}},
      {"a dark override resolves dynamic colours dark",
       [](Window& w) {
         auto dark = box({{0, 0}, {100, 100}}, Color::systemBackground());
         // The override reaches this view only: the same dynamic colour gives black here and stays
         // white in the window around it.
         dark->setOverrideUserInterfaceStyle(UserInterfaceStyle::dark);
         w.addSubview(dark);
       },
       {{50, 50, 0xff000000u}, {150, 150, kWhite}}},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = phoneWindow();
    c.build(*window);
    Transaction::commit();
    auto frame = renderView(*window, 1);
    for (const auto& [x, y, expected] : c.pixels) {
      EXPECT_EQ(frame->pixel(x, y), expected)
          << x << "," << y << " got " << std::hex << frame->pixel(x, y);
    }
  }
}

// As the screen's backing store holds it, a view's own drawing never reaches past its bounds,
// whatever the text, its font and its lines; a label lays out only the lines that fit.
TEST_F(DrawingTest, AViewsOwnDrawingStaysInsideItsBounds) {
  // A factory for a view in the given frame, so all cases are measured against the same rectangle.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<View>(Rect)> make;
  };
  const Case cases[]{
      {"a font larger than the frame",
       [](Rect frame) {
         auto label = Label::make(frame, std::string("Large print"));
         // Glyphs of a 40-point font cannot fit a frame 14 points high, so they must be cut at its
         // edges.
         label->setFont(Font::systemFont(40));
         return label;
       }},
      {"more lines than the frame holds",
       [](Rect frame) {
         auto label = Label::make(frame, std::string("Line one\nLine two\nLine three\nLine four"));
         // Zero lifts the limit on the number of lines, so only the height of the frame holds the
         // text back.
         label->setNumberOfLines(0);
         return label;
       }},
      {"a line longer than the frame, not truncated",
       [](Rect frame) {
         auto label = Label::make(frame, std::string("A line that runs on and on past the frame"));
         label->setLineBreakMode(LineBreakMode::byClipping);
         return label;
       }},
      {"a view's own drawing", [](Rect frame) { return caption(frame, "Caption well past"); }},
  };
  // Leaves free space on all four sides of the window, so that ink past any edge lands on white
  // and is counted.
  const Rect frame{{40, 100}, {90, 14}};
  const auto smallWindow = [] {
    auto window = Window::make(Rect{{0, 0}, {200, 200}});
    window->setBackgroundColor(paint(Color::white()));
    window->makeKeyAndVisible();
    return window;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = smallWindow();
    window->addSubview(c.make(frame));
    Transaction::commit();
    for (double scale : {1.0, 3.0}) {
      auto bitmap = renderView(*window, scale);
      const int x0 = static_cast<int>(frame.minX() * scale);
      const int y0 = static_cast<int>(frame.minY() * scale);
      const int x1 = static_cast<int>(frame.maxX() * scale);
      const int y1 = static_cast<int>(frame.maxY() * scale);
      const int inside = inkIn(*bitmap, x0, y0, x1, y1, kWhite);
      // Needed beside the comparison below, which a view that drew nothing at all would pass with
      // 0 on both sides.
      EXPECT_GT(inside, 0) << scale;
      EXPECT_EQ(inkIn(*bitmap, 0, 0, bitmap->pixelWidth(), bitmap->pixelHeight(), kWhite), inside)
          << scale;
    }
    // Clears the shared application before the next case puts up its own window.
    Application::shared().reset();
  }
  // A text layer's string, wrapped past its bounds.
  auto window = smallWindow();
  auto layer = TextLayer::make();
  layer->setString("Wrapped text that needs many more lines than this layer has");
  layer->setWrapped(true);
  layer->setFontSize(17);
  layer->setForegroundColor(paint(Color::black()));
  layer->setFrame(frame);
  // The layer goes straight into the window's layer with no view of its own, so the bound on its
  // ink has to come from the layer.
  window->layer()->addSublayer(layer);
  Transaction::commit();
  auto bitmap = renderView(*window, 1);
  // At scale 1 the frame covers x 40 to 130 and y 100 to 114, and the whole bitmap may hold no ink
  // beyond that.
  EXPECT_EQ(inkIn(*bitmap, 0, 0, bitmap->pixelWidth(), bitmap->pixelHeight(), kWhite),
            inkIn(*bitmap, 40, 100, 130, 114, kWhite));
}

TEST_F(DrawingTest, AStandAloneTextLayerDrawsItsString) {
  auto window = phoneWindow();
  // No text colour is set, so ink counted against this black background shows that the default one
  // can be seen on it.
  auto holder = box({{0, 0}, {200, 40}}, Color::black());
  auto text = TextLayer::make();
  text->setString("WWWW");
  text->setFontSize(30);
  text->setFrame({{0, 0}, {200, 40}});
  holder->layer()->addSublayer(text);
  window->addSubview(holder);
  Transaction::commit();
  auto frame = renderView(*window, 1);
  EXPECT_GT(inkIn(*frame, 0, 0, 100, 40, 0xff000000u), 100);
}

// A parent's sublayer transform moves what its sublayers draw, as it moves them in the layer
// geometry; the transform turns them about the parent's anchor point.
TEST_F(DrawingTest, ASublayerTransformMovesTheSublayersDrawing) {
  // The red box sits at y 20 to 60 and the transform moves it 100 down, so (40, 40) is white and
  // (40, 140) is red. The last check asks the geometry for the same answer: drawing and conversion
  // must agree.
  auto window = phoneWindow();
  auto parent = View::make({{0, 0}, {390, 400}});
  parent->layer()->setSublayerTransform(
      Transform3D::fromAffine(AffineTransform::translation(0, 100)));
  auto red = box({{20, 20}, {40, 40}}, Color::red());
  parent->addSubview(red);
  window->addSubview(parent);
  Transaction::commit();
  auto frame = renderView(*window, 1);
  EXPECT_EQ(frame->pixel(40, 40), kWhite);
  EXPECT_EQ(frame->pixel(40, 140), kRed);
  EXPECT_EQ(red->convertRectTo(red->bounds(), window.get()), (Rect{{20, 120}, {40, 40}}));
}

// With a recorder, the drawing reports each run with the view that owns it, where it inked; a run
// an opaque view covers afterwards is occluded. Without one nothing is recorded.
TEST_F(DrawingTest, EveryRunIsReportedWithItsOwnerWhereItInked) {
  auto window = phoneWindow();
  auto shown = caption({{20, 100}, {200, 30}}, "Welcome back");
  auto covered = caption({{20, 300}, {200, 30}}, "Hidden below");
  auto shaped = box({{20, 500}, {300, 40}}, Color::blue());
  auto mask = TextLayer::make();
  mask->setString("Shaped");
  mask->setFontSize(24);
  mask->setFrame({{0, 0}, {300, 40}});
  // The mask's text shapes the view and is not painted as such, yet it must be reported with the
  // masked view as owner and the mask as layer.
  shaped->layer()->setMask(mask);
  window->addSubview(shown);
  window->addSubview(covered);
  // Spans y 280 to 360 over the full width and is added after the caption at 300 to 330, so it
  // covers that one wholly.
  window->addSubview(box({{0, 280}, {390, 80}}, Color::green()));
  window->addSubview(shaped);
  Transaction::commit();

  for (const double scale : {1.0, 3.0}) {
    // The bitmap is made here and not by renderView because the recorder has to be attached before
    // anything is drawn.
    auto bitmap =
        BitmapContext::create(static_cast<int>(390 * scale), static_cast<int>(844 * scale), scale);
    ASSERT_TRUE(bitmap);
    // New for each scale, since the rectangles of the runs are in pixels of one bitmap.
    DrawnRuns runs;
    (*bitmap)->context().setDrawnRuns(&runs);
    {
      // The drawing goes to whichever context is current, and this one is current just for the
      // enclosing block. The tree was committed above, so no update is asked for.
      GraphicsContext::Pushed pushed((*bitmap)->context());
      ASSERT_TRUE(window->drawHierarchy(window->bounds(), false));
    }
    (*bitmap)->context().setDrawnRuns(nullptr);
    // Finds the first text run of a view, or null when it has none. The pointer leads into the
    // recorder's own list, so it is of use only while that list stays as it is.
    const auto text = [&](const View* owner) -> const DrawnRun* {
      for (const DrawnRun& run : runs.runs()) {
        if (run.owner == owner && run.kind == DrawnRunKind::text) return &run;
      }
      return nullptr;
    };
    const DrawnRun* welcome = text(shown.get());
    ASSERT_NE(welcome, nullptr) << scale;
    EXPECT_EQ(welcome->text, "Welcome back");
    EXPECT_FALSE(welcome->occluded);
    // Every pixel the text inked lies inside its run, which lies inside the view.
    const Rect& r = welcome->deviceRect;
    const int inside = inkIn(**bitmap, static_cast<int>(r.minX()), static_cast<int>(r.minY()),
                             static_cast<int>(r.maxX()), static_cast<int>(r.maxY()), kWhite);
    // The band from y 80 to 150 holds this caption and nothing else, so equal counts mean that its
    // run missed no ink.
    EXPECT_EQ(inside, inkIn(**bitmap, 0, static_cast<int>(80 * scale),
                            static_cast<int>(390 * scale), static_cast<int>(150 * scale), kWhite))
        << scale;
    EXPECT_GT(inside, 50) << scale;
    // The run may pass the view by a pixel on each side: at scale 3 the view covers x 60 to 660
    // and y 300 to 390, and the run x 59 to 661 and y 299 to 391.
    EXPECT_GE(r.minX(), 20 * scale - 1);
    EXPECT_LE(r.maxY(), 130 * scale + 1);
    // The place the text was laid out in, not its ink (within the view's own drawing and the
    // pixel past it its edge may touch): the same box for any caption there.
    EXPECT_EQ(r, (Rect{{20 * scale - 1, 100 * scale - 1}, {200 * scale + 2, 30 * scale + 2}}))
        << scale;
    const DrawnRun* hidden = text(covered.get());
    ASSERT_NE(hidden, nullptr) << scale;
    // A covered run stays in the list and is marked, so a reader has to look at the mark and not
    // just at whether the run is there.
    EXPECT_TRUE(hidden->occluded) << scale;
    const DrawnRun* masking = text(shaped.get());
    ASSERT_NE(masking, nullptr) << scale;
    EXPECT_EQ(masking->layer, mask.get());
    EXPECT_EQ(masking->text, "Shaped");
  }

  // No recorder was attached for this rendering, and none may be left from the passes before.
  auto plain = renderView(*window, 1);
  EXPECT_EQ(plain->context().drawnRuns(), nullptr);
}

// Paint made from an image (a pattern colour) is an image run, boxed where it can ink: the whole
// of a fill, the bands of a border (not what it frames), a line's box, and for a source set for
// drawing straight through cairo the clip. A plain colour is no run.
TEST_F(DrawingTest, PaintMadeFromAnImageIsAnImageRun) {
  const Color pattern = Color::pattern(Image::filled({6, 6}, 1, Color::red()));
  // One way of painting, the number of runs it must leave when the paint is an image, and a point
  // those runs must not hold.
  struct Case {
    const char* what;
    std::function<void(GraphicsContext&, const Color&)> paint;
    std::size_t runs;
    Point framed;  // a point no run may hold (what a border frames), or {-1, -1}
  };
  const Case cases[]{
      {"a fill",
       [](GraphicsContext& c, const Color& k) {
         c.fill({{10, 10}, {50, 20}}, k);
       },
       1,
       {-1, -1}},
      {"a fill with round corners",
       [](GraphicsContext& c, const Color& k) {
         c.fill({{10, 10}, {50, 20}}, k, 6);
       },
       1,
       {-1, -1}},
      {"an ellipse",
       [](GraphicsContext& c, const Color& k) {
         c.fillEllipse({{10, 10}, {50, 30}}, k);
       },
       1,
       {-1, -1}},
      {"a border",
       [](GraphicsContext& c, const Color& k) {
         // Four runs, one band for each side. A single box round the border would also hold (60,
         // 40), the middle of what it frames.
         c.strokeBorder({{10, 10}, {100, 60}}, 4, k);
       },
       4,
       {60, 40}},
      {"a border with round corners",
       [](GraphicsContext& c, const Color& k) {
         c.strokeBorder({{10, 10}, {100, 60}}, 3, k, 14);
       },
       4,
       {60, 40}},
      {"a slanted line",
       [](GraphicsContext& c, const Color& k) {
         // A slanted line is reported as one upright box, which holds more than the line but
         // misses none of it.
         c.strokeLine({20, 90}, {120, 60}, 7, k);
       },
       1,
       {-1, -1}},
      {"a source for drawing through cairo",
       [](GraphicsContext& c, const Color& k) {
         // The clip has to be in force before the source is set: what is then painted through
         // cairo is not seen by the context, so the run's box can come only from the clip.
         c.clip({{30, 30}, {60, 50}});
         c.setSource(k);
         cairo_t* cairo = c.cairo();
         detail::drawing().cairo_paint(cairo);
       },
       1,
       {-1, -1}},
  };
  for (const Case& c : cases) {
    // The plain colour is the counterpart: the same calls must then leave no run.
    for (const bool fromImage : {true, false}) {
      auto bitmap = BitmapContext::create(200, 150, 1);
      ASSERT_TRUE(bitmap);
      GraphicsContext& context = (*bitmap)->context();
      DrawnRuns runs;
      context.setDrawnRuns(&runs);
      // Undoes the clip and the source that a case may leave behind.
      context.save();
      c.paint(context, fromImage ? pattern : Color::blue());
      context.restore();
      context.setDrawnRuns(nullptr);
      if (!fromImage) {
        EXPECT_TRUE(runs.runs().empty()) << c.what << " in a plain colour";
        continue;
      }
      ASSERT_EQ(runs.runs().size(), c.runs) << c.what;
      int outside = 0;
      int inked = 0;
      for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 200; ++x) {
          // The bitmap starts out empty, so a pixel other than 0 was painted, faint edges
          // included.
          if ((*bitmap)->pixel(x, y) == 0) continue;
          ++inked;
          const bool held = std::ranges::any_of(runs.runs(), [&](const DrawnRun& run) {
            // Tests the middle of the pixel, so its place in a box does not hang on a shared edge.
            return run.deviceRect.contains({x + 0.5, y + 0.5});
          });
          outside += held ? 0 : 1;
        }
      }
      // Keeps the next check from passing on an empty bitmap.
      EXPECT_GT(inked, 50) << c.what;
      EXPECT_EQ(outside, 0) << c.what;
      for (const DrawnRun& run : runs.runs()) {
        EXPECT_EQ(run.kind, DrawnRunKind::image) << c.what;
        EXPECT_FALSE(run.deviceRect.contains(c.framed)) << c.what;
      }
    }
  }
}

// An image a recorder's judge hides where it is painted beneath what is drawn on it (a pattern
// colour's paint, a view's layer contents) is painted flat and leaves no run; what is drawn on it
// is drawn and reported as ever. Without a judge the image is painted.
TEST_F(DrawingTest, AnImageTheJudgeHidesIsPaintedFlatAndLeavesNoRun) {
  // Hides every image but a symbol, and notes whose images it was asked about.
  struct Judge : ImagePaintJudge {
    bool hides(const DrawnRuns& runs, bool symbolImage) override {
      // While a view is drawn, the recorder names it as owner, so this notes whose image is in
      // question.
      asked.push_back(runs.owner());
      return !symbolImage;
    }
    std::vector<const View*> asked;
  };
  const Image photo = Image::filled({8, 8}, 1, Color::red());
  auto window = phoneWindow();
  auto card = View::make({{20, 20}, {200, 100}});
  card->setBackgroundColor(paint(Color::pattern(photo)));
  auto label = Label::make({{10, 10}, {150, 30}}, "Orders");
  card->addSubview(label);
  auto symbol = ImageView::make({{20, 150}, {100, 100}}, Image::systemSymbol("star", 100));
  // The view now has two images: the photo as its layer's contents and the symbol, which is drawn
  // on top of it.
  symbol->layer()->setContents(std::make_shared<const Image>(photo));
  window->addSubview(card);
  window->addSubview(symbol);
  Transaction::commit();
  const std::uint32_t grey = 0xff999999u;
  for (const bool judged : {true, false}) {
    auto bitmap = BitmapContext::create(390, 844, 1);
    ASSERT_TRUE(bitmap);
    // The recorder keeps a pointer to the judge. Declared first, the judge is destroyed last and
    // outlives it.
    Judge judge;
    DrawnRuns runs;
    if (judged) runs.setImagePaintJudge(&judge);
    (*bitmap)->context().setDrawnRuns(&runs);
    {
      GraphicsContext::Pushed pushed((*bitmap)->context());
      ASSERT_TRUE(window->drawHierarchy(window->bounds(), false));
    }
    (*bitmap)->context().setDrawnRuns(nullptr);
    const auto imageRuns = [&](const View* owner) {
      return std::ranges::count_if(runs.runs(), [&](const DrawnRun& run) {
        return run.owner == owner && run.kind == DrawnRunKind::image;
      });
    };
    const auto textRuns = std::ranges::count_if(runs.runs(), [&](const DrawnRun& run) {
      return run.owner == label.get() && run.kind == DrawnRunKind::text;
    });
    EXPECT_EQ(textRuns, 1) << judged;
    // The label's text is drawn on the card either way.
    EXPECT_GT(inkIn(**bitmap, 32, 32, 178, 58, (*bitmap)->pixel(200, 110)), 50) << judged;
    if (judged) {
      EXPECT_EQ((*bitmap)->pixel(200, 110), grey);  // the card, beside the label
      EXPECT_EQ((*bitmap)->pixel(30, 160), grey);   // the contents, beside the symbol
      EXPECT_NE((*bitmap)->pixel(70, 200), grey);   // the symbol, on them
      EXPECT_EQ(imageRuns(card.get()), 0);
      EXPECT_EQ(imageRuns(symbol.get()), 1);  // the symbol's own
      EXPECT_EQ(std::ranges::count(judge.asked, card.get()), 1);
      // The view paints two images but the judge is asked about it once.
      EXPECT_EQ(std::ranges::count(judge.asked, symbol.get()), 1);
    } else {
      EXPECT_EQ((*bitmap)->pixel(200, 110), kRed);
      EXPECT_EQ((*bitmap)->pixel(30, 160), kRed);
      EXPECT_EQ(imageRuns(card.get()), 1);
      // One run for the contents and one for the symbol; the judge's pass had only the second.
      EXPECT_EQ(imageRuns(symbol.get()), 2);
    }
  }
}

// A view's own drawing is the host's when the host's type overrides drawContent, whatever it
// derives from; a platform class's drawing (its texts and images reported besides) is not.
TEST_F(DrawingTest, AViewsOwnDrawingIsReportedAsTheHostsOrThePlatforms) {
  // Derives from a platform class that draws for itself, so the answer must follow the override
  // and not the base class.
  class HostImageView : public ImageView {
   public:
    using ImageView::ImageView;
    void drawContent(GraphicsContext& context, Rect bounds) const override {
      context.fill(bounds, Color::green());
    }
  };
  // A host type that overrides nothing: its drawing is still the platform's.
  class QuietLabel : public Label {
   public:
    using Label::Label;
  };
  auto window = phoneWindow();
  auto hostImage = std::make_shared<HostImageView>(Rect{{20, 20}, {100, 40}});
  auto hostPlain = caption({{20, 80}, {200, 30}}, "Welcome back");
  auto label = Label::make({{20, 140}, {200, 30}}, "Orders");
  auto quiet = std::make_shared<QuietLabel>(Rect{{20, 200}, {200, 30}});
  quiet->setText("Returns");
  for (const auto& view : std::vector<std::shared_ptr<View>>{hostImage, hostPlain, label, quiet})
    window->addSubview(view);
  Transaction::commit();
  auto bitmap = BitmapContext::create(390, 844, 1);
  ASSERT_TRUE(bitmap);
  DrawnRuns runs;
  (*bitmap)->context().setDrawnRuns(&runs);
  {
    GraphicsContext::Pushed pushed((*bitmap)->context());
    ASSERT_TRUE(window->drawHierarchy(window->bounds(), false));
  }
  (*bitmap)->context().setDrawnRuns(nullptr);
  const auto drawingOf = [&](const View* owner) -> std::optional<DrawnRunKind> {
    // Skips text and image runs, which the same view may have as well, and gives the kind of the
    // first run that stands for its own drawing.
    for (const DrawnRun& run : runs.runs()) {
      if (run.owner == owner &&
          (run.kind == DrawnRunKind::hostDrawing || run.kind == DrawnRunKind::platformDrawing))
        return run.kind;
    }
    return std::nullopt;
  };
  EXPECT_EQ(drawingOf(hostImage.get()), DrawnRunKind::hostDrawing);
  EXPECT_EQ(drawingOf(hostPlain.get()), DrawnRunKind::hostDrawing);
  EXPECT_EQ(drawingOf(label.get()), DrawnRunKind::platformDrawing);
  EXPECT_EQ(drawingOf(quiet.get()), DrawnRunKind::platformDrawing);
  // The same question asked of the view directly, without drawing it. A plain view has no drawing
  // of the host's either.
  EXPECT_TRUE(drawsHostContent(*hostImage));
  EXPECT_FALSE(drawsHostContent(*quiet));
  EXPECT_FALSE(drawsHostContent(*View::make()));
}

TEST_F(DrawingTest, WithoutScreenUpdatesTheLastCommitIsDrawn) {
  auto window = phoneWindow();
  auto card = box({{0, 0}, {100, 100}}, Color::red());
  window->addSubview(card);
  Transaction::commit();
  // Changed after the commit, so it is pending: drawing without updates still shows red. Drawing
  // with updates commits it, and from then on blue shows either way.
  card->setBackgroundColor(paint(Color::blue()));
  EXPECT_EQ(renderView(*window, 1, false)->pixel(50, 50), kRed);
  EXPECT_EQ(renderView(*window, 1, true)->pixel(50, 50), kBlue);  // commits first
  EXPECT_EQ(renderView(*window, 1, false)->pixel(50, 50), kBlue);

  auto bitmap = BitmapContext::create(10, 10, 1);
  auto fresh = View::make({{0, 0}, {10, 10}});
  // Nothing has been pushed yet, so there is no context to draw into and the call reports failure.
  EXPECT_FALSE(fresh->drawHierarchy(fresh->bounds(), false));  // no current context
  // Stays pushed to the end of the test, so the last call fails for its empty rectangle and not
  // for lack of a context.
  GraphicsContext::Pushed pushed((*bitmap)->context());
  EXPECT_TRUE(fresh->drawHierarchy(fresh->bounds(), true));
  EXPECT_FALSE(card->drawHierarchy(Rect{{0, 0}, {0, 10}}, false));  // nothing to draw into
}

// An upper view drawn alone, with the frame's scale and an offset of whole pixels, gives the
// frame's bytes wherever it is opaque: what proves that a cover hides what lies under it.
TEST_F(DrawingTest, AnUpperViewDrawnAloneHasTheBytesItHasInTheFrame) {
  auto window = phoneWindow();
  window->addSubview(caption({{10, 110}, {300, 30}}, "Card number 4242 4242"));
  // The half point puts the upper edge between pixels: at scale 1 the sheet runs from 100.5 to
  // 300.5 and touches rows 100 to 300, so its own bitmap is 201 rows high.
  auto sheet = box({{15, 100.5}, {320, 200}}, Color::secondarySystemBackground());
  sheet->addSubview(caption({{10, 20}, {250, 40}}, "Covered by a sheet"));
  auto rounded = box({{10, 80}, {120, 44}}, Color::systemBlue());
  rounded->layer()->setCornerRadius(8);
  sheet->addSubview(rounded);
  window->addSubview(sheet);
  Transaction::commit();

  for (double scale : {1.0, 3.0}) {
    SCOPED_TRACE(scale);
    auto frame = renderView(*window, scale);
    const Rect inWindow = sheet->convertRectTo(sheet->bounds(), nullptr);
    const int minX = static_cast<int>(std::floor(inWindow.minX() * scale));
    const int minY = static_cast<int>(std::floor(inWindow.minY() * scale));
    const int maxX = static_cast<int>(std::ceil(inWindow.maxX() * scale));
    const int maxY = static_cast<int>(std::ceil(inWindow.maxY() * scale));
    auto cover = BitmapContext::create(maxX - minX, maxY - minY, scale);
    ASSERT_TRUE(cover.has_value());
    GraphicsContext& context = (*cover)->context();
    context.resetTransform();
    // The shift comes before the scale and so counts in whole pixels. At scale 3 the sheet's
    // corner falls on (45, 301.5) and the shift is (45, 301), which keeps the half pixel that the
    // frame has too. A shift that was not whole would change how edges and glyphs are smoothed.
    context.translate(-minX, -minY);
    context.scale(scale, scale);
    {
      GraphicsContext::Pushed pushed(context);
      // Passes the rectangle in window coordinates, so the sheet is drawn where it stands in the
      // window and the shift above brings it into the small bitmap.
      ASSERT_TRUE(sheet->drawHierarchy(inWindow, false));
    }
    // Rows fully inside the sheet (the half-point edge leaves a partly covered row).
    const int firstRow = static_cast<int>(std::ceil(inWindow.minY() * scale));
    // At scale 1 the rows compared are 101 to 299. Rows 100 and 300 mix the sheet with what lies
    // under it, which the bitmap of the sheet alone lacks.
    const int lastRow = static_cast<int>(std::floor(inWindow.maxY() * scale));
    int differing = 0;
    for (int y = firstRow; y < lastRow; ++y) {
      // Each bitmap has its own stride, so row offsets are worked out separately. The frame's row
      // is entered at minX, four bytes to a pixel, and the sum counts rows that differ, not
      // pixels.
      const std::size_t frameRow = static_cast<std::size_t>(y) * frame->stride();
      const std::size_t coverRow = static_cast<std::size_t>(y - minY) * (*cover)->stride();
      differing +=
          std::memcmp(frame->data() + frameRow + static_cast<std::size_t>(minX) * 4,
                      (*cover)->data() + coverRow, static_cast<std::size_t>(maxX - minX) * 4) != 0;
    }
    EXPECT_EQ(differing, 0);
  }
}

// Makes pictures to look at. What it checks is that both encoders return data for a full screen at
// scale 3, not what the pictures show.
TEST_F(DrawingTest, ASampleScreenIsWrittenAsPngAndJpeg) {
  auto window = phoneWindow();
  window->addSubview(box({{0, 0}, {390, 100}}, Color::systemBlue()));
  window->addSubview(caption({{20, 120}, {350, 40}}, "Vernalo sample screen"));
  for (int i = 0; i < 6; ++i) {
    // The rows are 52 high and start 60 apart, which leaves gaps of 8; the sixth runs from 480 to
    // 532. Writing 180.0 makes the sum a double, so the braces hold no narrowing from an integer.
    auto row = box({{16, 180.0 + i * 60}, {358, 52}}, Color::secondarySystemBackground());
    row->layer()->setCornerRadius(10);
    row->addSubview(caption({{12, 6}, {300, 40}}, "Row " + std::to_string(i + 1)));
    window->addSubview(row);
  }
  Transaction::commit();
  auto frame = renderView(*window, 3);
  auto png = frame->pngData();
  auto jpeg = frame->jpegData(30);
  ASSERT_TRUE(png.has_value());
  ASSERT_TRUE(jpeg.has_value());
  testing::writeRender("sample-screen-3x.png", *png);
  testing::writeRender("sample-screen-3x-q30.jpg", *jpeg);
}

}  // namespace
}  // namespace vernalo::platform
