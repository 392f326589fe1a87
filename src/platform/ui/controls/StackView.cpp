/*
 * Arranges a list of child views in a row or a column. The list holds weak references beside the
 * ordinary subview tree, so a view counts as arranged only while it is alive and this stack is
 * still its superview. Setters and list edits store state and ask for layout; layoutSubviews later
 * reads it all back and assigns the frames in one pass.
 */
#include "platform/ui/controls/StackView.hpp"

#include <algorithm>

#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/PlatformClasses.hpp"

namespace vernalo::platform {

std::shared_ptr<StackView> StackView::make(Rect frame, std::vector<std::shared_ptr<View>> arranged,
                                           std::shared_ptr<const ClassInfo> cls) {
  auto stack = std::make_shared<StackView>(frame, std::move(cls));
  for (auto& view : arranged) stack->addArrangedSubview(std::move(view));
  return stack;
}

StackView::StackView(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : View(frame, controlClass(ControlClassNames::kStackView, std::move(cls))) {
  setOpaque(false);
}

void StackView::setAxis(Axis axis) {
  axis_ = axis;
  setNeedsLayout();
}

void StackView::setSpacing(double spacing) {
  spacing_ = spacing;
  setNeedsLayout();
}

void StackView::setDistribution(Distribution distribution) {
  distribution_ = distribution;
  setNeedsLayout();
}

void StackView::setAlignment(Alignment alignment) {
  alignment_ = alignment;
  setNeedsLayout();
}

std::vector<std::shared_ptr<View>> StackView::arrangedSubviews() const {
  std::vector<std::shared_ptr<View>> out;
  for (const auto& weak : arranged_) {
    auto view = weak.lock();
    // A view that has moved to another parent may still have an entry in arranged_; this check
    // keeps the stack from laying it out.
    if (view && view->superview().get() == this) out.push_back(std::move(view));
  }
  return out;
}

void StackView::addArrangedSubview(std::shared_ptr<View> view) {
  if (!view) return;
  // Dropping an old entry first means that adding a view again moves it to the end instead of
  // listing it twice.
  removeArrangedSubview(*view);
  arranged_.push_back(view);
  addSubview(std::move(view));
  setNeedsLayout();
}

void StackView::removeArrangedSubview(const View& view) {
  // Expired entries are swept out along the way. The view itself stays a subview; it only loses
  // its place in the arrangement.
  std::erase_if(arranged_, [&](const auto& weak) {
    auto v = weak.lock();
    return !v || v.get() == &view;
  });
  setNeedsLayout();
}

void StackView::layoutSubviews() {
  std::vector<std::shared_ptr<View>> shown;
  for (auto& view : arrangedSubviews()) {
    if (!view->isHidden()) shown.push_back(std::move(view));
  }
  // Also keeps the unsigned size() - 1 below from wrapping round at zero.
  if (shown.empty()) return;
  const Rect b = bounds();
  const bool vertical = axis_ == Axis::vertical;
  const double along = vertical ? b.height() : b.width();
  const double across = vertical ? b.width() : b.height();
  const double gaps = spacing_ * static_cast<double>(shown.size() - 1);
  // With 320 along the axis, three views and spacing 10, the gaps take 20 and each view gets 100.
  // Gaps larger than the stack give 0, not a negative length.
  const double equal = std::max(0.0, along - gaps) / static_cast<double>(shown.size());
  double at = vertical ? b.minY() : b.minX();
  for (const auto& view : shown) {
    Size own = view->frame().size;
    // A label without a size is measured instead, because its zero frame would otherwise give it
    // no length.
    if (own.width == 0 && own.height == 0) {
      if (auto* label = dynamic_cast<Label*>(view.get()))
        own = label->sizeThatFits(vertical ? across : 0);
    }
    const double length =
        distribution_ == Distribution::fillEqually ? equal : (vertical ? own.height : own.width);
    const double ownAcross = vertical ? own.width : own.height;
    // Outside fill, a view keeps its own thickness, cut to the stack's, so the offset cannot go
    // negative. A view 40 thick in a stack of 100 starts at 30 when centred and at 60 when
    // trailing.
    double thickness = alignment_ == Alignment::fill ? across : std::min(ownAcross, across);
    double offset = 0;
    if (alignment_ == Alignment::center) offset = (across - thickness) / 2;
    if (alignment_ == Alignment::trailing) offset = across - thickness;
    const double cross = (vertical ? b.minX() : b.minY()) + offset;
    view->setFrame(vertical ? Rect{{cross, at}, {thickness, length}}
                            : Rect{{at, cross}, {length, thickness}});
    at += length + spacing_;
  }
}

}  // namespace vernalo::platform
