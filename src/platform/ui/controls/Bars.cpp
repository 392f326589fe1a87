/*
 * Draws three strips of controls: a navigation bar with a centred title, a tab bar with a
 * selection, and a toolbar of plain text items. All three start their drawing with the shared
 * drawBar(), which lays the ground and the hairline, and then put their own content on top. Tab
 * bar and toolbar split their width into equal slots. The tab bar uses the same slots for drawing
 * and for finding the touched tab, so what is seen and what is hit agree for the same bounds.
 */
#include "platform/ui/controls/Bars.hpp"

#include "platform/ui/controls/PlatformClasses.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "platform/ui/graphics/TextDrawing.hpp"

namespace vernalo::platform {

namespace {

TextStyle barText(double size, FontWeight weight, Color color) {
  TextStyle style;
  style.font = Font::systemFont(size, weight);
  style.color = std::move(color);
  style.alignment = TextAlignment::center;
  style.verticalAlignment = VerticalTextAlignment::center;
  return style;
}

// Equal slots across `bounds`.
std::vector<Rect> slots(Rect bounds, std::size_t count) {
  std::vector<Rect> out;
  // Leaves before the division below, so a bar without items gets no slots and the loops over them
  // do nothing.
  if (count == 0) return out;
  // A width of 300 with 3 items gives slots 100 wide, starting at 0, 100 and 200 from the left
  // edge.
  const double w = bounds.width() / static_cast<double>(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(
        {{bounds.minX() + w * static_cast<double>(i), bounds.minY()}, {w, bounds.height()}});
  }
  return out;
}

}  // namespace

Bar::Bar(Rect frame, std::shared_ptr<const ClassInfo> cls) : View(frame, std::move(cls)) {
  setOpaque(false);
}

void Bar::drawBar(GraphicsContext& context, Rect bounds, bool lineAtTop) const {
  // A background colour set on the view takes the place of this fill, even when a bar tint is set.
  if (!backgroundColor()) {
    context.fill(bounds, barTint_ ? *barTint_ : Color::secondarySystemBackground());
  }
  // The line is 0.5 thick and centred on y, so an inset of 0.25 keeps it wholly inside the bounds:
  // at a height of 44 with the line below, y is 43.75 and it covers 43.5 to 44.
  const double y = lineAtTop ? bounds.minY() + 0.25 : bounds.maxY() - 0.25;
  context.strokeLine({bounds.minX(), y}, {bounds.maxX(), y}, 0.5, Color::separator());
}

// ---- NavigationBar ----

std::shared_ptr<NavigationBar> NavigationBar::make(Rect frame,
                                                   std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<NavigationBar>(frame, std::move(cls));
}

NavigationBar::NavigationBar(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : Bar(frame, controlClass(ControlClassNames::kNavigationBar, std::move(cls))) {}

void NavigationBar::drawContent(GraphicsContext& context, Rect bounds) const {
  drawBar(context, bounds, false);
  if (title_) drawText(context, *title_, barText(17, FontWeight::semibold, Color::label()), bounds);
  if (backTitle_) {
    auto style = barText(17, FontWeight::regular, Color::tint());
    style.alignment = TextAlignment::left;
    // The bytes are the UTF-8 form of a single left angle mark. The box starts 8 in from the left
    // and is a third of the bar wide, 130 for a bar of 390.
    drawText(context, "\xE2\x80\xB9 " + *backTitle_, style,
             {{bounds.minX() + 8, bounds.minY()}, {bounds.width() / 3, bounds.height()}});
  }
}

// ---- TabBar ----

std::shared_ptr<TabBar> TabBar::make(Rect frame, std::vector<TabBarItem> items,
                                     std::shared_ptr<const ClassInfo> cls) {
  auto bar = std::make_shared<TabBar>(frame, std::move(cls));
  bar->setItems(std::move(items));
  return bar;
}

TabBar::TabBar(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : Bar(frame, controlClass(ControlClassNames::kTabBar, std::move(cls))) {}

// Keeps the selected index if it still fits, otherwise moves to the first tab, or to -1 when there
// are none. With tab 2 selected, a new list of four keeps 2 and a list of two falls back to 0.
// onSelect_ is not called.
void TabBar::setItems(std::vector<TabBarItem> items) {
  items_ = std::move(items);
  const int count = static_cast<int>(items_.size());
  if (count == 0) {
    selected_ = -1;
  } else if (selected_ < 0 || selected_ >= count) {
    selected_ = 0;
  }
}

// Ignores an index outside the list and, unlike a touch, does not call onSelect_.
void TabBar::setSelectedIndex(int index) {
  if (index >= 0 && index < static_cast<int>(items_.size())) selected_ = index;
}

std::vector<Rect> TabBar::itemFrames() const { return slots(bounds(), items_.size()); }

// Selects the tab under the first touch when it lifts. Touching the tab already selected calls
// onSelect_ again.
void TabBar::touchesEnded(const TouchSet& touches, const TouchEvent&) {
  if (touches.empty()) return;
  const Point at = touches.front()->location(this);
  const auto frames = itemFrames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].contains(at)) continue;
    // Stored before the callback, so that the callback reads the new selection from the bar.
    selected_ = static_cast<int>(i);
    if (onSelect_) onSelect_(*this, selected_);
    return;
  }
}

void TabBar::drawContent(GraphicsContext& context, Rect bounds) const {
  drawBar(context, bounds, true);
  const auto frames = itemFrames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool chosen = static_cast<int>(i) == selected_;
    const Color color = chosen ? Color::tint() : Color::systemGray();
    const Rect f = frames[i];
    if (const auto& image = items_[i].image; image && !image->empty()) {
      const Size s = image->size();
      context.drawImage(*image, {{f.center().x - s.width / 2, f.minY() + 4}, s}, color);
    }
    // The title box is 14 high and starts 18 above the bottom, which leaves 4 below it. In a slot
    // 49 high it runs from 31 to 45.
    drawText(context, items_[i].title, barText(10, FontWeight::medium, color),
             {{f.minX(), f.maxY() - 18}, {f.width(), 14}});
  }
}

// ---- Toolbar ----

std::shared_ptr<Toolbar> Toolbar::make(Rect frame, std::vector<std::string> items,
                                       std::shared_ptr<const ClassInfo> cls) {
  auto bar = std::make_shared<Toolbar>(frame, std::move(cls));
  bar->setItems(std::move(items));
  return bar;
}

Toolbar::Toolbar(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : Bar(frame, controlClass(ControlClassNames::kToolbar, std::move(cls))) {}

void Toolbar::drawContent(GraphicsContext& context, Rect bounds) const {
  drawBar(context, bounds, true);
  const auto frames = slots(bounds, items_.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    drawText(context, items_[i], barText(17, FontWeight::regular, Color::tint()), frames[i]);
  }
}

}  // namespace vernalo::platform
