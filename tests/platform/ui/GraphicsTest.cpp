#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "platform/ui/graphics/ImageEncoding.hpp"
#include "platform/ui/graphics/TextDrawing.hpp"
#include "support/common/ChildProcess.hpp"
#include "support/common/RenderOutput.hpp"

namespace vernalo::platform {
namespace {

std::unique_ptr<BitmapContext> bitmap(int width, int height, double scale = 1) {
  auto made = BitmapContext::create(width, height, scale);
  EXPECT_TRUE(made.has_value()) << made.error();
  return made ? std::move(*made) : nullptr;
}

using testing::samePixels;

// Pixels inside `rect` (pixel coordinates) that are not `background`, and outside it.
struct Ink {
  int inside = 0;
  int outside = 0;
};
Ink inkAround(const BitmapContext& bitmap, int x0, int y0, int x1, int y1,
              std::uint32_t background) {
  Ink ink;
  for (int y = 0; y < bitmap.pixelHeight(); ++y) {
    for (int x = 0; x < bitmap.pixelWidth(); ++x) {
      if (bitmap.pixel(x, y) == background) continue;
      (x >= x0 && x < x1 && y >= y0 && y < y1 ? ink.inside : ink.outside) += 1;
    }
  }
  return ink;
}

TEST(BitmapContextTest, APhoneWindowAtScaleThreeIsItsPixelSizeWithRowZeroOnTop) {
  auto frame = bitmap(1170, 2532, 3);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixelWidth(), 1170);
  EXPECT_EQ(frame->pixelHeight(), 2532);
  EXPECT_GE(frame->stride(), 1170 * 4);
  EXPECT_EQ(frame->pixel(0, 0), 0u);  // starts transparent

  // A band 10 points high at the top of the window is the first 30 rows of memory.
  frame->context().fill(Rect{{0, 0}, {390, 10}}, Color::red());
  EXPECT_EQ(frame->pixel(0, 0), 0xffff0000u);
  EXPECT_EQ(frame->pixel(1169, 29), 0xffff0000u);
  EXPECT_EQ(frame->pixel(0, 30), 0u);
  EXPECT_EQ(frame->pixel(0, 2531), 0u);
  std::uint32_t first;
  std::memcpy(&first, frame->data(), sizeof first);
  EXPECT_EQ(first, 0xffff0000u);

  frame->clear();
  EXPECT_EQ(frame->pixel(0, 0), 0u);
}

TEST(BitmapContextTest, SizesAndScalesOutOfRangeAreRefused) {
  struct Case {
    int width;
    int height;
    double scale;
  };
  for (const Case& c : {Case{0, 10, 1}, Case{10, -1, 1}, Case{40000, 10, 1}, Case{10, 10, 0},
                        Case{10, 10, std::nan("")}, Case{10, 10, -2}}) {
    auto made = BitmapContext::create(c.width, c.height, c.scale);
    EXPECT_FALSE(made.has_value()) << c.width << "x" << c.height << " @" << c.scale;
  }
}

TEST(BitmapContextTest, AdoptingDrawsIntoAnImageOnlyWhenNothingElseHoldsItsMemory) {
  auto source = bitmap(4, 2, 2);
  source->context().fill(Rect{{0, 0}, {1, 1}}, Color::white());
  Image image = source->sharedImage();
  EXPECT_FALSE(BitmapContext::adopting(image).has_value());  // the bitmap still holds the memory
  source.reset();
  {
    const Image alias = image;
    EXPECT_FALSE(BitmapContext::adopting(image).has_value());
    EXPECT_TRUE(image.sharesPixels(alias));  // a refusal leaves the image as it was
  }
  {
    const auto owner = image.pixelOwner();
    EXPECT_FALSE(BitmapContext::adopting(image).has_value());
  }
  Image empty;
  EXPECT_FALSE(BitmapContext::adopting(empty).has_value());

  const std::uint8_t* memory = image.pixels().data;
  auto adopted = BitmapContext::adopting(image);
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  EXPECT_TRUE(image.empty());
  EXPECT_EQ((*adopted)->scale(), 2);
  EXPECT_EQ((*adopted)->pixel(1, 1), 0xFFFFFFFFu);  // the picture it had
  (*adopted)->context().fill(Rect{{1, 0}, {1, 1}}, Color::black());
  const Image back = (*adopted)->sharedImage();
  adopted->reset();
  EXPECT_EQ(back.pixels().data, memory);  // no copy either way
  EXPECT_EQ(back.pixels().argb(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(back.pixels().argb(2, 1), 0xFF000000u);
}

TEST(ColorTest, FillsResolveDynamicColoursInTheContextsStyle) {
  struct Case {
    Color color;
    UserInterfaceStyle style;
    std::uint32_t pixel;
  };
  const Case cases[] = {
      {Color::systemBackground(), UserInterfaceStyle::light, 0xffffffffu},
      {Color::systemBackground(), UserInterfaceStyle::dark, 0xff000000u},
      {Color::systemBackground(), UserInterfaceStyle::unspecified, 0xffffffffu},
      {Color::label(), UserInterfaceStyle::dark, 0xffffffffu},
      {Color::dynamic(Color::dynamic(Color::red(), Color::green()), Color::blue()),
       UserInterfaceStyle::light, 0xffff0000u},
      {Color::rgba(0, 0, 1, 0.5), UserInterfaceStyle::light, 0x80000080u},  // premultiplied
      {Color::rgba(2, -1, std::nan(""), 1), UserInterfaceStyle::light, 0xffff0000u},  // clamped
      {Color::clear(), UserInterfaceStyle::light, 0u},
  };
  for (const Case& c : cases) {
    auto target = bitmap(4, 4);
    target->context().setUserInterfaceStyle(c.style);
    target->context().fill(Rect{{0, 0}, {4, 4}}, c.color);
    EXPECT_EQ(target->pixel(2, 2), c.pixel) << std::hex << c.pixel;
  }
}

TEST(ColorTest, ComponentsOfEachKind) {
  EXPECT_EQ(Color::hex(0x336699, 0.5).components(), (Rgba{0.2, 0.4, 0.6, 0.5}));
  EXPECT_EQ(Color::systemBackground().components(), (Rgba{1, 1, 1, 1}));
  EXPECT_EQ(Color::systemBackground().resolved(UserInterfaceStyle::dark).components(),
            (Rgba{0, 0, 0, 1}));
  const Color pattern = Color::pattern(Image::filled({2, 2}, 1, Color::red()));
  EXPECT_EQ(pattern.kind(), Color::Kind::pattern);
  EXPECT_FALSE(pattern.components().has_value());
  ASSERT_NE(pattern.patternImage(), nullptr);
  EXPECT_EQ(pattern, pattern);
  EXPECT_NE(pattern, Color::pattern(Image::filled({2, 2}, 1, Color::red())));
  EXPECT_EQ(Color::systemBlue().withAlphaComponent(0.25).resolved(UserInterfaceStyle::dark),
            Color::hex(0x0a84ff, 0.25));
}

TEST(ColorTest, APatternColourTilesItsImage) {
  // A 2 × 1 point tile: red then blue, at scale 2.
  auto tile = bitmap(4, 2, 2);
  tile->context().fill(Rect{{0, 0}, {1, 1}}, Color::red());
  tile->context().fill(Rect{{1, 0}, {1, 1}}, Color::blue());
  auto target = bitmap(16, 4, 2);
  target->context().fill(Rect{{0, 0}, {8, 2}}, Color::pattern(tile->makeImage()));
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(target->pixel(x, 1), (x / 2) % 2 == 0 ? 0xffff0000u : 0xff0000ffu) << x;
  }
}

TEST(ImageTest, PixelsSizeScaleAndFlags) {
  const Image image = Image::filled({10, 5}, 3, Color::green());
  EXPECT_EQ(image.pixelWidth(), 30);
  EXPECT_EQ(image.pixelHeight(), 15);
  EXPECT_EQ(image.size(), (Size{10, 5}));
  EXPECT_EQ(image.pixels().argb(29, 14), 0xff00ff00u);
  EXPECT_FALSE(image.isSymbolImage());
  EXPECT_FALSE(image.drawsAsTemplate());
  EXPECT_TRUE(image.withRenderingMode(ImageRenderingMode::alwaysTemplate).drawsAsTemplate());

  const Image symbol = Image::systemSymbol("star.fill", 20, 2);
  EXPECT_TRUE(symbol.isSymbolImage());
  EXPECT_EQ(symbol.symbolName(), "star.fill");
  EXPECT_TRUE(symbol.drawsAsTemplate());
  EXPECT_FALSE(symbol.withRenderingMode(ImageRenderingMode::alwaysOriginal).drawsAsTemplate());

  EXPECT_FALSE(Image::fromPixels(2, 2, 1, std::vector<std::uint8_t>(15)).has_value());
  EXPECT_FALSE(Image::fromPixels(2, 2, 0, std::vector<std::uint8_t>(16)).has_value());
  EXPECT_TRUE(Image::fromPixels(2, 2, 1, std::vector<std::uint8_t>(16)).has_value());
  EXPECT_TRUE(Image::filled({0, 5}, 1, Color::red()).empty());
  EXPECT_FALSE(Image().jpegData(0.3).has_value());
}

TEST(ImageTest, ATemplateImageTakesTheTintThroughItsAlpha) {
  const Image symbol = Image::systemSymbol("circle.fill", 20, 1);
  auto target = bitmap(20, 20);
  target->context().drawImage(symbol, Rect{{0, 0}, {20, 20}}, Color::systemRed());
  EXPECT_EQ(target->pixel(10, 10), 0xffff3b30u);  // the glyph's middle, tinted
  EXPECT_EQ(target->pixel(0, 0), 0u);             // outside the glyph

  auto untinted = bitmap(20, 20);
  untinted->context().drawImage(symbol.withRenderingMode(ImageRenderingMode::alwaysOriginal),
                                Rect{{0, 0}, {20, 20}}, Color::systemRed());
  EXPECT_EQ(untinted->pixel(10, 10), 0xff000000u);
}

TEST(ImageTest, AnImageDrawnSmallerThanItsPixelsKeepsItsPicture) {
  // 30 × 30 pixels at scale 3: a red left half and a blue right half, drawn into 10 × 10 pixels.
  auto source = bitmap(30, 30, 3);
  source->context().fill(Rect{{0, 0}, {5, 10}}, Color::red());
  source->context().fill(Rect{{5, 0}, {5, 10}}, Color::blue());
  const Image image = source->makeImage();
  for (int round = 0; round < 2; ++round) {  // the second time from the smaller copy kept
    auto target = bitmap(10, 10, 1);
    target->context().drawImage(image, Rect{{0, 0}, {10, 10}});
    EXPECT_EQ(target->pixel(1, 5), 0xffff0000u) << round;
    EXPECT_EQ(target->pixel(8, 5), 0xff0000ffu) << round;
  }
  // Another image, possibly at the same address once the first is gone, is not mistaken for it.
  const Image green = Image::filled({10, 10}, 3, Color::green());
  auto target = bitmap(10, 10, 1);
  target->context().drawImage(green, Rect{{0, 0}, {10, 10}});
  EXPECT_EQ(target->pixel(5, 5), 0xff00ff00u);
}

TEST(GraphicsContextTest, TheCurrentContextIsAPerThreadStack) {
  auto a = bitmap(1, 1);
  auto b = bitmap(1, 1);
  EXPECT_EQ(GraphicsContext::current(), nullptr);
  {
    GraphicsContext::Pushed outer(a->context());
    EXPECT_EQ(GraphicsContext::current(), &a->context());
    {
      GraphicsContext::Pushed inner(b->context());
      EXPECT_EQ(GraphicsContext::current(), &b->context());
      GraphicsContext* elsewhere = &b->context();
      std::thread([&] { elsewhere = GraphicsContext::current(); }).join();
      EXPECT_EQ(elsewhere, nullptr);
    }
    EXPECT_EQ(GraphicsContext::current(), &a->context());
  }
  EXPECT_EQ(GraphicsContext::current(), nullptr);
  GraphicsContext::pop();  // an empty stack stays empty
  EXPECT_EQ(GraphicsContext::current(), nullptr);
}

TEST(GraphicsContextTest, TransparencyLayersClipsAndBorders) {
  auto target = bitmap(40, 40);
  GraphicsContext& context = target->context();
  context.fill(Rect{{0, 0}, {40, 40}}, Color::white());
  context.save();
  context.clip(Rect{{0, 0}, {20, 40}});
  context.beginTransparencyLayer();
  context.fill(Rect{{0, 0}, {40, 10}}, Color::black());
  context.endTransparencyLayer(0.5);
  context.restore();
  EXPECT_EQ(target->pixel(5, 5), 0xff7f7f7fu);   // half black over white
  EXPECT_EQ(target->pixel(30, 5), 0xffffffffu);  // beyond the clip
  context.strokeBorder(Rect{{0, 20}, {40, 20}}, 2, Color::blue());
  EXPECT_EQ(target->pixel(0, 30), 0xff0000ffu);
  EXPECT_EQ(target->pixel(1, 30), 0xff0000ffu);
  EXPECT_EQ(target->pixel(2, 30), 0xffffffffu);
  EXPECT_EQ(target->pixel(39, 39), 0xff0000ffu);
  // A transform that cannot be inverted draws nothing, and the context stays usable.
  context.save();
  context.concat(0, 0, 0, 0, 0, 0);
  context.fill(Rect{{0, 0}, {40, 40}}, Color::red());
  context.restore();
  EXPECT_EQ(target->pixel(10, 30), 0xffffffffu);
  context.fill(Rect{{10, 30}, {1, 1}}, Color::red());
  EXPECT_EQ(target->pixel(10, 30), 0xffff0000u);
}

// Black text on white in a 200 × 40 point box at (10, 10), drawn into a fresh bitmap.
std::unique_ptr<BitmapContext> textDrawing(std::string_view text, double scale) {
  auto target = bitmap(static_cast<int>(240 * scale), static_cast<int>(60 * scale), scale);
  target->context().fill(Rect{{0, 0}, {240, 60}}, Color::white());
  TextStyle style;
  style.font = Font::systemFont(17);
  style.color = Color::black();
  drawText(target->context(), text, style, Rect{{10, 10}, {200, 40}});
  return target;
}

TEST(TextDrawingTest, GlyphsLandInsideTheirBoxAndRepeatByteForByte) {
  for (double scale : {1.0, 3.0}) {
    auto first = textDrawing("Hello, Vernalo", scale);
    const Ink ink =
        inkAround(*first, static_cast<int>(10 * scale), static_cast<int>(10 * scale),
                  static_cast<int>(210 * scale), static_cast<int>(50 * scale), 0xffffffffu);
    EXPECT_GT(ink.inside, 100 * scale * scale) << scale;
    EXPECT_EQ(ink.outside, 0) << scale;
    auto second = textDrawing("Hello, Vernalo", scale);
    EXPECT_TRUE(samePixels(*first, *second)) << scale;
    EXPECT_FALSE(samePixels(*first, *textDrawing("Hello, Vernal0", scale))) << scale;
  }
}

TEST(TextDrawingTest, MeasuredSizesWrapAndTruncate) {
  TextStyle style;
  style.font = Font::systemFont(17);
  const Size one = measureText("Sign in", style);
  EXPECT_GT(one.width, 40);
  EXPECT_LT(one.width, 80);
  EXPECT_NEAR(one.height, style.font.lineHeight(), 0.5);
  EXPECT_GT(style.font.lineHeight(), 17);

  const std::string longText = "one two three four five six seven eight nine ten eleven twelve";
  EXPECT_LE(measureText(longText, style, 100).width, 100);  // truncated to one line
  EXPECT_NEAR(measureText(longText, style, 100).height, one.height, 0.5);
  style.numberOfLines = 0;
  style.lineBreakMode = LineBreakMode::byWordWrapping;
  EXPECT_GT(measureText(longText, style, 100).height, 3 * one.height);
  style.numberOfLines = 2;
  EXPECT_NEAR(measureText(longText, style, 100).height, 2 * one.height, 1);
}

TEST(TextDrawingTest, HostileTextDrawsWithoutHarm) {
  const std::string cases[] = {std::string("bad \xff\xfe bytes"), std::string("nul\0inside", 10),
                               std::string(5000, 'W'), "\u202Eright to left override",
                               std::string("\xe2\x82", 2)};
  for (const std::string& text : cases) {
    auto target = textDrawing(text, 1);
    const Ink ink = inkAround(*target, 10, 10, 210, 50, 0xffffffffu);
    EXPECT_GT(ink.inside, 0);
    EXPECT_EQ(ink.outside, 0);
  }
}

// Threads that draw and measure text without end, each text new (laid out afresh), counted in
// `textsDrawn`. For the exit tests: they run in a child process of their own.
std::atomic<long> textsDrawn{0};

void startDrawingText(int threads) {
  for (int t = 0; t < threads; ++t) {
    std::thread([t] {
      TextStyle style;
      style.font = Font::systemFont(17);
      for (long n = 0;; ++n) {
        const std::string text = "text " + std::to_string(t) + " " + std::to_string(n);
        textDrawing(text, 1);
        measureText(text + " measured", style, 100);
        textsDrawn.fetch_add(1);
      }
    }).detach();
  }
}

// Waits (a bounded spin: no clock of the test's to drive) until `count` more texts are drawn.
bool awaitTexts(long count) {
  const long target = textsDrawn.load() + count;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (textsDrawn.load() < target) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::yield();
  }
  return true;
}

constexpr int kDrawingThreads = 4;

// The text libraries free their shared state (a language list the layout reads) in exit handlers
// of their own, set at the process's first text. A host's exit handler set before that runs after
// them; this one lets the drawing threads go on through it, as a slow one would.
void exitWhileTextIsDrawn() {
  std::atexit([] {
    if (!awaitTexts(4 * kDrawingThreads)) std::_Exit(3);
  });
  startDrawingText(kDrawingThreads);
  if (!awaitTexts(kDrawingThreads)) std::_Exit(2);
  std::exit(0);
}

TEST(TextDrawingDeathTest, TheProcessExitsCleanlyWhileOtherThreadsDrawText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileTextIsDrawn(), ::testing::ExitedWithCode(0), "");
}

// Children forked while other threads draw text: each exits at once (none of the drawing threads
// came along, whatever they held at the fork).
pid_t drawingProcess = 0;

// Forks a child that exits at once, and waits (bounded) for it to end well.
void forkAChildThatExits() {
  const pid_t child = ::fork();
  if (child == 0) std::exit(0);
  if (child < 0) std::_Exit(4);
  const int status = testing::awaitForkedChild(child, std::chrono::seconds(20));
  if (status != 0) std::_Exit(status < 0 ? 5 : 6);
}

void forkWhileTextIsDrawn() {
  // Set before any text, so it runs after every other exit handler: a child ends there, before the
  // leak checker of a sanitized build, which in a child of a threaded process may wait forever for
  // its allocator's lock as a parent thread held it at the fork.
  drawingProcess = ::getpid();
  std::atexit([] {
    if (::getpid() != drawingProcess) std::_Exit(0);
  });
  startDrawingText(kDrawingThreads);
  // Children one after another while the first text is under way (the text engine being made),
  // then between texts.
  for (int k = 0; k < 500 && textsDrawn.load() == 0; ++k) forkAChildThatExits();
  for (int k = 0; k < 20; ++k) {
    if (!awaitTexts(1)) std::_Exit(2);
    forkAChildThatExits();
  }
  std::exit(0);
}

TEST(TextDrawingDeathTest, AChildForkedWhileOtherThreadsDrawTextExitsAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator is not always made whole at a fork: a child of threads that allocate
  // may hang in its first free (the exit's own) on the allocator's own lock. The build without
  // sanitizers runs this.
  GTEST_SKIP() << "forked children of allocating threads may hang in a sanitizer's allocator";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(forkWhileTextIsDrawn(), ::testing::ExitedWithCode(0), "");
}

TEST(ImageEncodingTest, PngAndJpegFilesAPersonCanOpen) {
  auto frame = textDrawing("PNG and JPEG", 3);
  frame->context().fill(Rect{{200, 40}, {30, 15}}, Color::systemBlue());
  auto png = frame->pngData();
  ASSERT_TRUE(png.has_value()) << png.error();
  const std::uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_GT(png->size(), sizeof pngSignature);
  EXPECT_EQ(std::memcmp(png->data(), pngSignature, sizeof pngSignature), 0);

  auto low = frame->jpegData(30);
  auto high = frame->jpegData(95);
  ASSERT_TRUE(low.has_value()) << low.error();
  ASSERT_TRUE(high.has_value()) << high.error();
  ASSERT_GT(low->size(), 4u);
  EXPECT_EQ((*low)[0], 0xff);
  EXPECT_EQ((*low)[1], 0xd8);
  EXPECT_EQ((*low)[low->size() - 2], 0xff);
  EXPECT_EQ((*low)[low->size() - 1], 0xd9);
  EXPECT_LT(low->size(), high->size());
  EXPECT_EQ(*low, *frame->jpegData(30));  // same pixels, same bytes
  EXPECT_EQ(*frame->makeImage().jpegData(0.3), *low);

  testing::writeRender("text-3x.png", *png);
  testing::writeRender("text-3x-q30.jpg", *low);

  EXPECT_FALSE(encodeJpeg(PixelView{}, 30).has_value());
  EXPECT_FALSE(encodePng(PixelView{frame->data(), 10, 10, 8}).has_value());
}

}  // namespace
}  // namespace vernalo::platform
