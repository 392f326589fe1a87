// One screenshot frame of the personal-data screen, from the capture pass to the emitted JPEG:
// what a person opening the frame must not be able to read is black, and what holds nothing
// personal is not. The decoded frame is left in the render folder.

#include <gtest/gtest.h>

#include <string>

#include "ScreenshotRig.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/controls/Label.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/common/RenderOutput.hpp"

namespace vernalo {
namespace {

namespace fixture = vernalo::testing;
using platform::Rect;

class ScreenshotFixtureTest : public testing::ScreenshotRig {};

TEST_F(ScreenshotFixtureTest, PersonalDataIsBlackInTheEmittedFrame) {
  platform::Screen::main().setScale(2);
  effective.maskViewClasses = {std::string(fixture::kPersonalKeypadClass)};
  auto screen = fixture::makePersonalDataScreen();
  auto plain =
      platform::Label::make(Rect{{16, 660}, {358, 24}}, std::string("Opening hours every weekday"));
  screen.controller->view()->addSubview(plain);
  platform::Transaction::commit();

  VernaloCaptureContext context;
  context.nowMs = 1'700'000'000'000;
  context.href = "PersonalDataViewController";
  auto capture = backend.acquire(screen.window, context);
  ASSERT_TRUE(capture);
  ASSERT_EQ(capture->screenshot()->scale, 2.0);
  processorWith(2000);
  run(std::move(*capture));
  ASSERT_EQ(emitted.size(), 1U);
  const auto frame = testing::decodeEnvelopeFrame(emitted.front());
  ASSERT_TRUE(frame);
  fixture::writeRender("screenshot-personal-data.jpg", frame->jpeg);
  ASSERT_EQ(frame->width, 780);
  ASSERT_EQ(frame->height, 1688);

  // Mean luma inside a view's rectangle (pixels, kept 2 px off the edges JPEG blurs).
  const auto inside = [&](const platform::View& view) {
    const Rect r = view.convertRectTo(view.bounds(), screen.window.get());
    return frame->meanLuma(static_cast<int>(r.minX() * 2) + 2, static_cast<int>(r.minY() * 2) + 2,
                           static_cast<int>(r.maxX() * 2) - 2, static_cast<int>(r.maxY() * 2) - 2);
  };
  constexpr double kBlack = 24;
  struct Case {
    const char* what;
    const platform::View& view;
  };
  const Case black[]{{"secure field", *screen.secureField},
                     {"view of the masked host class", *screen.keypad},
                     {"e-mail label", *screen.email},
                     {"card label", *screen.card},
                     {"phone label", *screen.phone}};
  for (const auto& c : black) EXPECT_LT(inside(c.view), kBlack) << c.what;
  EXPECT_GT(inside(*plain), 128) << "a label without personal data";

  // A personal-data mask reaches the corners of its rectangle: plain, not rounded.
  const Rect email = screen.email->convertRectTo(screen.email->bounds(), screen.window.get());
  const int x0 = static_cast<int>(email.minX() * 2);
  const int y0 = static_cast<int>(email.minY() * 2);
  EXPECT_LT(frame->meanLuma(x0 + 1, y0 + 1, x0 + 4, y0 + 4), 48) << "top-left corner";
  const int x1 = static_cast<int>(email.maxX() * 2);
  const int y1 = static_cast<int>(email.maxY() * 2);
  EXPECT_LT(frame->meanLuma(x1 - 4, y1 - 4, x1 - 1, y1 - 1), 48) << "bottom-right corner";
  EXPECT_EQ(telemetry.counter(Telemetry::Metric::piiMatch, {{"rule", "email"}}), 1);
  EXPECT_EQ(telemetry.counter(Telemetry::Metric::framesCaptured, {{"mode", "screenshot"}}), 1);
}

}  // namespace
}  // namespace vernalo
