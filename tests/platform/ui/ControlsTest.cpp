// Controls on their own: stack layouts, titles per state, a slider that follows the finger, a
// picker's rows round its centre.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Button.hpp"
#include "platform/ui/controls/PickerView.hpp"
#include "platform/ui/controls/StackView.hpp"
#include "platform/ui/controls/ValueControls.hpp"
#include "support/common/TouchTestSupport.hpp"

namespace vernalo::platform {
namespace {

using testing::TouchTest;

// Settings for a 200 by 100 stack and the frames its three views, 40 by 20, 60 by 30 and 80 by 10,
// must end up with.
struct StackCase {
  const char* name;
  StackView::Axis axis;
  StackView::Distribution distribution;
  StackView::Alignment alignment;
  double spacing;
  bool hideMiddle;
  std::vector<Rect> frames;  // of the three arranged views (a hidden one keeps its own)
};

class StackLayoutTest : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackLayoutTest, ArrangedViewsLandWhereTheSettingsSay) {
  const StackCase& c = GetParam();
  auto a = View::make({{0, 0}, {40, 20}});
  auto b = View::make({{0, 0}, {60, 30}});
  auto d = View::make({{0, 0}, {80, 10}});
  b->setHidden(c.hideMiddle);
  auto stack = StackView::make({{0, 0}, {200, 100}}, {a, b, d});
  stack->setAxis(c.axis);
  stack->setDistribution(c.distribution);
  stack->setAlignment(c.alignment);
  stack->setSpacing(c.spacing);
  // The setters only change settings; the frames are read after this call has run any layout still
  // due.
  stack->layoutIfNeeded();
  EXPECT_EQ(a->frame(), c.frames[0]);
  EXPECT_EQ(b->frame(), c.frames[1]);
  EXPECT_EQ(d->frame(), c.frames[2]);
}

using A = StackView::Axis;
using D = StackView::Distribution;
using L = StackView::Alignment;
// RowFill uses the full width, 40 + 10 + 60 + 10 + 80 = 200, so the views start at 0, 50 and 120
// and stretch to a height of 100. ColumnEqualCentred gives each (100 - 2 × 5) / 3 = 30 of height
// and centres it, the first at (200 - 40) / 2 = 80. In a row, trailing means the bottom: 100 - 20
// = 80. With the middle view hidden only one gap remains, so the third starts at 40 + 10 = 50.
INSTANTIATE_TEST_SUITE_P(
    Stacks, StackLayoutTest,
    ::testing::Values(StackCase{"RowFill",
                                A::horizontal,
                                D::fill,
                                L::fill,
                                10,
                                false,
                                {{{0, 0}, {40, 100}}, {{50, 0}, {60, 100}}, {{120, 0}, {80, 100}}}},
                      StackCase{"ColumnEqualCentred",
                                A::vertical,
                                D::fillEqually,
                                L::center,
                                5,
                                false,
                                {{{80, 0}, {40, 30}}, {{70, 35}, {60, 30}}, {{60, 70}, {80, 30}}}},
                      StackCase{"RowTrailing",
                                A::horizontal,
                                D::fill,
                                L::trailing,
                                0,
                                false,
                                {{{0, 80}, {40, 20}}, {{40, 70}, {60, 30}}, {{100, 90}, {80, 10}}}},
                      StackCase{"HiddenTakesNoSpace",
                                A::horizontal,
                                D::fill,
                                L::leading,
                                10,
                                true,
                                {{{0, 0}, {40, 20}}, {{0, 0}, {60, 30}}, {{50, 0}, {80, 10}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ButtonTitles, AStateWithoutItsOwnTitleShowsTheNormalOne) {
  auto button = Button::make({{0, 0}, {100, 44}});
  button->setTitle("Go");
  button->setTitle("Wait", ControlState::highlighted);
  button->setAttributedTitle("Styled", ControlState::selected);
  // Disabled has no title of its own and takes the normal one. Highlighted with selected has none
  // for the pair and takes the highlighted one. The styled title for selected does not show up
  // among the plain ones.
  const std::vector<std::pair<ControlState, std::optional<std::string>>> titles{
      {ControlState::normal, "Go"},
      {ControlState::highlighted, "Wait"},
      {ControlState::disabled, "Go"},
      {ControlState::highlighted | ControlState::selected, "Wait"},
  };
  for (const auto& [state, title] : titles) EXPECT_EQ(button->title(state), title);
  EXPECT_EQ(button->attributedTitle(ControlState::selected), "Styled");
  EXPECT_EQ(button->attributedTitle(ControlState::normal), std::nullopt);
  // Changing the state must reach the label's text at once, with no layout pass in between.
  button->setHighlighted(true);
  EXPECT_EQ(button->currentTitle(), "Wait");
  EXPECT_EQ(button->titleLabel()->text(), "Wait");
}

// The slider starts at x 10 and is 228 wide, so with 14 points left at each end its track runs
// from 24 to 224. The finger goes down at 24, which is value 0 and no change. At 74 the value is
// 50 / 200 × 10 = 2.5 and at 124 it is 5. A continuous slider reports both moves; the other
// reports once, on the lift.
TEST_F(TouchTest, ASliderFollowsTheFingerAndSaysSoAsConfigured) {
  for (const bool continuous : {true, false}) {
    auto window = Window::make(Rect{{0, 0}, {300, 100}});
    window->makeKeyAndVisible();
    // A 200-point track between the thumb's half-widths.
    auto slider = Slider::make({{10, 30}, {228, 40}});
    slider->setMaximumValue(10);
    slider->setContinuous(continuous);
    window->addSubview(slider);
    int changes = 0;
    slider->addAction(ControlEvents::valueChanged, [&](Control&, ControlEvents) { ++changes; });
    send(window, TouchPhase::began, {{24, 50}});
    send(window, TouchPhase::moved, {{74, 50}});
    send(window, TouchPhase::moved, {{124, 50}});
    // Holds in both passes: the value follows the finger even when the report waits for the lift.
    EXPECT_FLOAT_EQ(slider->value(), 5.0f);
    send(window, TouchPhase::ended, {{124, 50}});
    EXPECT_EQ(changes, continuous ? 2 : 1) << continuous;
    // Clears the delivery state before the next pass sends touches to a new window.
    TouchDelivery::reset();
  }
}

// Row 1 of six is centred in a height of 160, so its middle is at 80. One row fits above it and
// two below; the last two get no label.
TEST(PickerRows, TheSelectedRowSitsOnTheCentreAndTheOthersAroundIt) {
  auto picker = PickerView::make({{0, 0}, {200, 160}});
  picker->setComponents({{"a", "b", "c", "d", "e", "f"}});
  picker->selectRow(1, 0);
  std::vector<std::string> texts;
  for (const auto& label : picker->rowLabels()) texts.push_back(*label->text());
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(picker->rowLabels()[1]->frame().center().y, 80);
  EXPECT_EQ(picker->selectedRow(0), 1);
  // There is one component, so asking for the fourth gives -1 and not a row.
  EXPECT_EQ(picker->selectedRow(3), -1);
  // A layout pass in the same bounds keeps the labels.
  const auto before = picker->rowLabels();
  picker->setNeedsLayout();
  picker->layoutIfNeeded();
  // The lists hold pointers, so equality means the very same labels were kept, not new ones with
  // equal texts.
  EXPECT_EQ(picker->rowLabels(), before);
}

// A layout that adds subviews asks for layout again; it runs within the same pass, so a picker
// shown by a commit is not left reading as about to change.
TEST(PickerRows, ALayoutThatAddsRowsLeavesNothingWaiting) {
  auto picker = PickerView::make({{0, 0}, {200, 160}});
  picker->setComponents({{"a", "b"}});
  // Widening from 200 to 220 makes the earlier layout stale. The single pass that follows must
  // both settle the picker and give its labels the new width.
  picker->setFrame({{0, 0}, {220, 160}});
  picker->layoutIfNeeded();
  EXPECT_FALSE(picker->needsLayout());
  EXPECT_EQ(picker->rowLabels().front()->frame().width(), 220);
}

}  // namespace
}  // namespace vernalo::platform
