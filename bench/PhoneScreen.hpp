#pragma once
// The phone window of the UI benchmarks: a 390 × 844 point window of about 200 views (bars, rows of
// a list with icons and two lines of text, a grid of round tiles), made key and visible and
// committed. Benchmarks drive it on the process's initial thread, which is the main thread while no
// main loop runs.

#include <memory>
#include <string>
#include <utility>

#include "platform/ui/Animation.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "platform/ui/graphics/TextDrawing.hpp"

namespace vernalo::bench {

using namespace vernalo::platform;

// A view drawing one line of text, as a label does.
class TextLine : public View {
 public:
  TextLine(Rect frame, std::string text, double size, Color color)
      : View(frame), text_(std::move(text)) {
    style_.font = Font::systemFont(size);
    style_.color = std::move(color);
    style_.verticalAlignment = VerticalTextAlignment::center;
  }
  void drawContent(GraphicsContext& context, Rect bounds) const override {
    drawText(context, text_, style_, bounds);
  }

 private:
  std::string text_;
  TextStyle style_;
};

inline std::shared_ptr<View> box(View& parent, Rect frame, Color color, double radius = 0) {
  auto view = View::make(frame);
  view->setBackgroundColor(std::make_shared<const Color>(std::move(color)));
  if (radius > 0) view->layer()->setCornerRadius(radius);
  parent.addSubview(view);
  return view;
}

inline void text(View& parent, Rect frame, std::string line, double size,
                 Color color = Color::label()) {
  parent.addSubview(std::make_shared<TextLine>(frame, std::move(line), size, std::move(color)));
}

inline int countViews(const View& view) {
  int count = 1;
  for (const auto& child : view.subviews()) count += countViews(*child);
  return count;
}

inline std::shared_ptr<Window> phoneScreen() {
  Application::shared().reset();
  auto window = Window::make(Rect{{0, 0}, {390, 844}});
  window->setBackgroundColor(std::make_shared<const Color>(Color::systemBackground()));
  window->makeKeyAndVisible();

  auto bar = box(*window, {{0, 0}, {390, 96}}, Color::secondarySystemBackground());
  text(*bar, {{16, 50}, {60, 40}}, "Back", 17, Color::systemBlue());
  text(*bar, {{130, 50}, {130, 40}}, "Orders", 17);
  text(*bar, {{330, 50}, {50, 40}}, "Edit", 17, Color::systemBlue());

  // A grid of round tiles (a horizontal shelf of categories).
  auto shelf = box(*window, {{0, 96}, {390, 120}}, Color::systemBackground());
  shelf->setClipsToBounds(true);
  for (int i = 0; i < 40; ++i) {
    const double x = 8 + (i % 20) * 38.0, y = 8 + (i / 20) * 56.0;
    auto tile = box(*shelf, {{x, y}, {32, 32}}, Color::systemGray5(), 16);
    box(*tile, {{8, 8}, {16, 16}}, i % 2 ? Color::systemGreen() : Color::systemRed(), 8);
    text(*shelf, {{x, y + 34}, {36, 14}}, "Cat " + std::to_string(i), 9, Color::secondaryLabel());
  }

  const Image icon = Image::systemSymbol("shippingbox.fill", 28, 3);
  for (int row = 0; row < 12; ++row) {
    const double y = 216 + row * 44.0;
    auto cell = box(*window, {{0, y}, {390, 44}}, Color::systemBackground());
    auto picture = View::make({{16, 8}, {28, 28}});
    picture->layer()->setContents(std::make_shared<const Image>(icon));
    cell->addSubview(picture);
    text(*cell, {{56, 2}, {260, 22}}, "Order #" + std::to_string(10420 + row), 16);
    text(*cell, {{56, 23}, {260, 18}}, "Shipped · 3 items · 59.97 EUR", 12,
         Color::secondaryLabel());
    text(*cell, {{360, 8}, {20, 28}}, ">", 17, Color::systemGray());
    box(*cell, {{56, 43.5}, {334, 0.5}}, Color::separator());
  }

  auto tabs = box(*window, {{0, 760}, {390, 84}}, Color::secondarySystemBackground());
  box(*tabs, {{0, 0}, {390, 0.5}}, Color::separator());
  const char* titles[] = {"Home", "Search", "Orders", "Cart", "Profile"};
  for (int i = 0; i < 5; ++i) {
    box(*tabs, {{27 + i * 78.0, 8}, {24, 24}}, i == 2 ? Color::systemBlue() : Color::systemGray(),
        6);
    text(*tabs, {{i * 78.0, 34}, {78, 16}}, titles[i], 10,
         i == 2 ? Color::systemBlue() : Color::systemGray());
  }
  Transaction::commit();
  return window;
}

}  // namespace vernalo::bench
