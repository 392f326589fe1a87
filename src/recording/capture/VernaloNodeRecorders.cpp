/*
 * Turns one platform control into one recorded node. The registry picks the first recorder that
 * matches a view, and that recorder's describe() casts the view and lands in the describeTyped()
 * written here. The node starts from a style that VernaloStyleExtractor reads off the view, and
 * the control's own colours, texts and values are laid over it. Bars and significant scroll views
 * ask the walk to go on into their subviews, while a segmented control supplies made-up children
 * instead. The only state kept between calls is the registry's answer per view type.
 */
#include "recording/capture/VernaloNodeRecorders.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

#include "recording/capture/VernaloStyleExtractor.hpp"
#include "recording/model/VernaloWireInteger.hpp"

namespace vernalo {
namespace {

using platform::View;

std::optional<std::string> hex(const std::shared_ptr<const platform::Color>& color,
                               const View& view) {
  return VernaloStyleExtractor::hexString(color.get(), view);
}

// Colour, alignment and font of a text control, over the base style.
VernaloNodeStyle textStyle(const View& view, const platform::TextAppearance& text) {
  // The base style comes first because the assignments below overwrite its colour, alignment and
  // font family. An alignment other than center or right is written as "left".
  VernaloNodeStyle style = VernaloStyleExtractor::baseStyle(view);
  style.color = hex(text.textColor(), view);
  switch (text.textAlignment()) {
    case platform::TextAlignment::center:
      style.textAlign = "center";
      break;
    case platform::TextAlignment::right:
      style.textAlign = "right";
      break;
    default:
      style.textAlign = "left";
      break;
  }
  style.fontFamily = text.font().family;
  // A NaN or infinite size is not copied, so the node still carries the family but gets no size
  // from the font.
  if (std::isfinite(text.font().size)) style.fontSize = text.font().size;
  return style;
}

VernaloRecordedNode input(VernaloInputType inputType, VernaloNodeStyle style) {
  VernaloRecordedNode node;
  node.type = VernaloWireType::input;
  node.inputType = inputType;
  node.style = std::move(style);
  return node;
}

// A share of 0…1 as a whole percentage (single precision, halves away from zero), 0…100.
std::int64_t percent(float share) {
  // Rounding comes before the clamp: 0.125 gives 12.5 and so 13, while 1.2 gives 120 and is cut to
  // 100.
  return std::clamp<std::int64_t>(VernaloWireInteger::rounded(share * 100.0F), 0, 100);
}

// The labels below the picker that a walk would show, in depth-first pre-order: a hidden view,
// or one whose alpha times those up to the picker is at most 0.01, is cut with its subtree.
void collectLabels(const View& view, double alpha, std::vector<const platform::Label*>& out) {
  for (const auto& child : view.subviews()) {
    // Alpha is multiplied down the tree: a child at 0.05 inside a parent at 0.1 comes to 0.005 and
    // is cut, though either value alone would pass.
    const double childAlpha = alpha * child->alpha();
    if (child->isHidden() || !platform::isVisibleAlpha(childAlpha)) continue;
    if (const auto* label = dynamic_cast<const platform::Label*>(child.get())) out.push_back(label);
    // A label's own subviews are searched too. The label was added before them, and that order
    // settles ties in selectedRowText.
    collectLabels(*child, childAlpha, out);
  }
}

// Finds the selected row by geometry: among the labels showing in the picker, the one whose centre
// is vertically nearest the picker's middle. The walk starts at alpha 1.0, so the picker's own
// alpha does not count.
std::optional<std::string> selectedRowText(const platform::PickerView& picker) {
  std::vector<const platform::Label*> labels;
  collectLabels(picker, 1.0, labels);
  const double middle = picker.bounds().center().y;
  const platform::Label* best = nullptr;
  double bestDistance = std::numeric_limits<double>::max();
  for (const auto* label : labels) {
    const auto superview = label->superview();
    // A label's frame is in its superview's coordinates, so without a superview there is nothing
    // to convert from.
    if (!superview) continue;
    const platform::Rect inPicker = superview->convertRectTo(label->frame(), &picker);
    const double distance = std::abs(inPicker.center().y - middle);
    // With the middle at 100 and labels centred at 80, 104 and 120, the distances are 20, 4 and 20
    // and the second wins. The strict comparison keeps the earlier label on a tie and passes over
    // a NaN distance.
    if (distance < bestDistance) {
      best = label;
      bestDistance = distance;
    }
  }
  // None when no label was found, and also when the nearest label has no text: the next nearest is
  // not tried.
  return best ? best->text() : std::nullopt;
}

}  // namespace

VernaloRecordedNode VernaloNodeRecorder::chromeGroupNode(const View& view,
                                                         const platform::Color* barTintColor) {
  VernaloRecordedNode node;
  node.type = VernaloWireType::group;
  node.style = VernaloStyleExtractor::baseStyle(view);
  if (!node.style.backgroundColor)
    node.style.backgroundColor = VernaloStyleExtractor::hexString(barTintColor, view);
  node.walksChildren = true;
  return node;
}

// matches() accepts subclasses and the search stops at the first hit, so a recorder for a subclass
// of a listed control has to stand before the entry for its base class.
VernaloNodeRecorderRegistry VernaloNodeRecorderRegistry::standard() {
  std::vector<std::unique_ptr<VernaloNodeRecorder>> recorders;
  recorders.push_back(std::make_unique<VernaloTextFieldRecorder>());
  recorders.push_back(std::make_unique<VernaloTextViewRecorder>());
  recorders.push_back(std::make_unique<VernaloButtonRecorder>());
  recorders.push_back(std::make_unique<VernaloSwitchRecorder>());
  recorders.push_back(std::make_unique<VernaloSliderRecorder>());
  recorders.push_back(std::make_unique<VernaloProgressViewRecorder>());
  recorders.push_back(std::make_unique<VernaloSegmentedControlRecorder>());
  recorders.push_back(std::make_unique<VernaloPickerViewRecorder>());
  recorders.push_back(std::make_unique<VernaloImageViewRecorder>());
  recorders.push_back(std::make_unique<VernaloLabelRecorder>());
  recorders.push_back(std::make_unique<VernaloNavigationBarRecorder>());
  recorders.push_back(std::make_unique<VernaloTabBarRecorder>());
  recorders.push_back(std::make_unique<VernaloContainerRecorder>());
  return VernaloNodeRecorderRegistry(std::move(recorders));
}

const VernaloNodeRecorder* VernaloNodeRecorderRegistry::recorder(const View& view) const {
  // typeid on a polymorphic reference gives the view's actual class, so a subclass gets its own
  // entry even when the same recorder serves it.
  const std::type_info* type = &typeid(view);
  if (auto known = byType_.find(type); known != byType_.end()) return known->second;
  const VernaloNodeRecorder* found = nullptr;
  for (const auto& recorder : recorders_) {
    if (recorder->matches(view)) {
      found = recorder.get();
      break;
    }
  }
  // A null result is stored too, so a type that no recorder handles is not tested again. The
  // stored pointers stay valid when the registry is moved, because the recorders are separate heap
  // objects owned by recorders_.
  byType_.emplace(type, found);
  return found;
}

std::optional<VernaloRecordedNode> VernaloTextFieldRecorder::describeTyped(
    platform::TextField& view) const {
  // The field is passed twice because it is both the view that gives the base style and the source
  // of the text appearance.
  auto node = input(VernaloInputType::textArea, textStyle(view, view));
  node.stringValue = view.text();
  node.caption = view.placeholder();
  node.disabled = !view.isEnabled();
  return node;
}

std::optional<VernaloRecordedNode> VernaloTextViewRecorder::describeTyped(
    platform::TextView& view) const {
  if (view.isEditable()) {
    auto node = input(VernaloInputType::textArea, textStyle(view, view));
    node.stringValue = view.text();
    return node;
  }
  // Read-only text goes into staticText, the member a label uses, rather than into stringValue.
  VernaloRecordedNode node;
  node.type = VernaloWireType::text;
  node.staticText = view.text();
  node.style = textStyle(view, view);
  return node;
}

std::optional<VernaloRecordedNode> VernaloButtonRecorder::describeTyped(
    platform::Button& view) const {
  using platform::ControlState;
  auto node = input(VernaloInputType::button, VernaloStyleExtractor::baseStyle(view));
  // Title and title colour are read for the normal state whatever state the button is in, so
  // disabling it changes `disabled` but not the caption.
  node.caption = view.title(ControlState::normal);
  // The test is for presence: a plain title that is there but empty still keeps the attributed one
  // out.
  if (!node.caption) node.caption = view.attributedTitle(ControlState::normal);
  node.disabled = !view.isEnabled();
  node.style.color = hex(view.titleColor(ControlState::normal), view);
  if (const auto& titleLabel = view.titleLabel()) {
    node.style.fontFamily = titleLabel->font().family;
    if (std::isfinite(titleLabel->font().size)) node.style.fontSize = titleLabel->font().size;
  }
  return node;
}

std::optional<VernaloRecordedNode> VernaloSwitchRecorder::describeTyped(
    platform::Switch& view) const {
  auto node = input(VernaloInputType::toggle, VernaloStyleExtractor::baseStyle(view));
  node.checked = view.isOn();
  node.disabled = !view.isEnabled();
  // The on tint replaces the base background even while the switch is off; only `checked` tells
  // the two apart.
  if (view.onTintColor()) node.style.backgroundColor = hex(view.onTintColor(), view);
  node.style.bar = "toggle";
  return node;
}

std::optional<VernaloRecordedNode> VernaloSliderRecorder::describeTyped(
    platform::Slider& view) const {
  auto node = input(VernaloInputType::progress, VernaloStyleExtractor::baseStyle(view));
  const float range = view.maximumValue() - view.minimumValue();
  // With a range of 20 to 60, a value of 30 gives 10 / 40 = 0.25 and so 25. A zero, negative or
  // NaN range fails the test, which also keeps the division away from zero.
  if (range > 0) node.progressValue = percent((view.value() - view.minimumValue()) / range);
  node.disabled = !view.isEnabled();
  if (view.minimumTrackTintColor()) node.style.color = hex(view.minimumTrackTintColor(), view);
  node.style.bar = "horizontal";
  return node;
}

std::optional<VernaloRecordedNode> VernaloProgressViewRecorder::describeTyped(
    platform::ProgressView& view) const {
  auto node = input(VernaloInputType::progress, VernaloStyleExtractor::baseStyle(view));
  node.progressValue = percent(view.progress());
  if (view.progressTintColor()) node.style.color = hex(view.progressTintColor(), view);
  node.style.bar = "horizontal";
  return node;
}

std::optional<VernaloRecordedNode> VernaloSegmentedControlRecorder::describeTyped(
    platform::SegmentedControl& view) const {
  auto node = input(VernaloInputType::select, VernaloStyleExtractor::baseStyle(view));
  // A negative index means no segment is selected; the value is then left unset and no title is
  // asked for.
  if (const int selected = view.selectedSegmentIndex(); selected >= 0)
    node.stringValue = view.titleForSegment(selected);
  const int count = view.numberOfSegments();
  const platform::Rect bounds = view.bounds();
  // Three segments in bounds 300 wide get 100 each, starting 0, 100 and 200 from the left edge of
  // the bounds. The frames are in the control's own coordinates, and the children's order must
  // stay the segment order because their ids go by position.
  const double width = count > 0 ? bounds.width() / count : 0;
  for (int i = 0; i < count; ++i) {
    node.synthesizedChildren.push_back(
        {{{bounds.minX() + i * width, bounds.minY()}, {width, bounds.height()}},
         view.titleForSegment(i),
         {}});
  }
  return node;
}

std::optional<VernaloRecordedNode> VernaloPickerViewRecorder::describeTyped(
    platform::PickerView& view) const {
  auto node = input(VernaloInputType::select, VernaloStyleExtractor::baseStyle(view));
  node.stringValue = selectedRowText(view);
  return node;
}

std::optional<VernaloRecordedNode> VernaloImageViewRecorder::describeTyped(
    platform::ImageView& view) const {
  VernaloRecordedNode node;
  node.type = VernaloWireType::image;
  node.style = VernaloStyleExtractor::baseStyle(view);
  // Without an image, or with another rendering mode, the colour stays as baseStyle left it.
  if (view.image() && view.image()->renderingMode() == platform::ImageRenderingMode::alwaysTemplate)
    node.style.color = hex(view.tintColor(), view);
  return node;
}

std::optional<VernaloRecordedNode> VernaloLabelRecorder::describeTyped(
    platform::Label& view) const {
  VernaloRecordedNode node;
  node.type = VernaloWireType::text;
  node.staticText = view.text();
  node.style = textStyle(view, view);
  return node;
}

std::optional<VernaloRecordedNode> VernaloNavigationBarRecorder::describeTyped(
    platform::NavigationBar& view) const {
  return chromeGroupNode(view, view.barTintColor().get());
}

std::optional<VernaloRecordedNode> VernaloTabBarRecorder::describeTyped(
    platform::TabBar& view) const {
  return chromeGroupNode(view, view.barTintColor().get());
}

std::optional<VernaloRecordedNode> VernaloContainerRecorder::describeTyped(
    platform::ScrollView& view) const {
  // Significance is tested here and not in matches(), because the registry remembers a match per
  // type, while two scroll views of one type can differ in this.
  if (!VernaloStyleExtractor::isVisuallySignificantContainer(view)) return std::nullopt;
  VernaloRecordedNode node;
  node.type = VernaloWireType::group;
  node.style = VernaloStyleExtractor::groupStyle(view);
  node.walksChildren = true;
  return node;
}

}  // namespace vernalo
