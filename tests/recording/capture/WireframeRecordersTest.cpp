// What the control recorders and the style extractor read of a view: one table of controls with
// the recorded node each gives, the colour strings, paddings and node ids.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Application.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/controls/Button.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/PickerView.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "platform/ui/controls/ValueControls.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "recording/capture/VernaloNodeIDGenerator.hpp"
#include "recording/capture/VernaloNodeRecorder.hpp"
#include "recording/capture/VernaloStyleExtractor.hpp"
#include "support/common/FixtureScreens.hpp"

namespace vernalo {
namespace {

using platform::Color;
using platform::Rect;
using platform::View;
namespace fixture = vernalo::testing;

// Background, border, shadow and text colours are set through a shared pointer to a constant
// Color, so a setter can also be given null, as BaseStyleAndSignificance does. The argument is
// taken by value and moved into the new object.
std::shared_ptr<const Color> shared(Color color) {
  return std::make_shared<const Color>(std::move(color));
}

class WireframeRecordersTest : public ::testing::Test {
 protected:
  // Application is one object shared by the whole process. Without the reset, a screen built by
  // one test could still be known to it when the next test runs.
  void TearDown() override { platform::Application::shared().reset(); }

  // Two outcomes come back as an empty optional: the registry has no recorder for the view, or the
  // recorder it has declines the view. A case that expects no node therefore passes on either.
  std::optional<VernaloRecordedNode> describe(View& view) const {
    const VernaloNodeRecorder* recorder = registry.recorder(view);
    if (recorder == nullptr) return std::nullopt;
    return recorder->describe(view);
  }

  // Uses the standard set, so every case also checks that the lookup by view finds a fitting
  // recorder, not only what that recorder reads.
  VernaloNodeRecorderRegistry registry = VernaloNodeRecorderRegistry::standard();
};

// One row of the control table. `make` runs inside the loop, so a control is built only when its
// row is reached, and `check` takes the optional itself so that a row can expect no node at all.
struct RecorderCase {
  const char* name;
  std::function<std::shared_ptr<View>()> make;
  std::function<void(const std::optional<VernaloRecordedNode>&)> check;
};

// Builds the text views of the table with the same frame and text, so the rows differ only in
// editability, container insets and line fragment padding.
std::shared_ptr<platform::TextView> textView(bool editable, platform::EdgeInsets inset,
                                             double padding) {
  auto view = platform::TextView::make({{0, 0}, {200, 100}});
  view->setText("Terms and conditions");
  view->setEditable(editable);
  view->setTextContainerInset(inset);
  view->setLineFragmentPadding(padding);
  return view;
}

TEST_F(WireframeRecordersTest, EachControlIsDescribedAsItShows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The checks are generic lambdas held in std::function. An ASSERT that fails inside one returns
  // from that lambda only, so the remaining rows still run.
  const RecorderCase cases[]{
      {"text field",
       [] {
         auto field = platform::TextField::make({{0, 0}, {200, 44}});
         field->setText("abc");
         field->setPlaceholder("Name");
         return field;
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->type, VernaloWireType::input);
         // A text field shares its input type with the editable text view further down. What was
         // typed goes to `stringValue` and the placeholder to `caption`, so neither may stand in
         // for the other.
         EXPECT_EQ(node->inputType, VernaloInputType::textArea);
         EXPECT_EQ(node->stringValue, "abc");
         EXPECT_EQ(node->caption, "Name");
         // An enabled input records `disabled` as false instead of leaving it absent. The
         // read-only text view in the next row is no input and has no value there.
         EXPECT_EQ(node->disabled, false);
         EXPECT_EQ(node->style.textAlign, "left");
         EXPECT_EQ(node->style.fontFamily, "DejaVu Sans");
         EXPECT_FALSE(node->walksChildren);
       }},
      {"non-editable text view with default insets",
       [] {
         // The line fragment padding counts at the sides only: left and right come to 0 + 5 = 5,
         // while top and bottom stay at the inset of 8.
         return textView(false, {8, 0, 8, 0}, 5);
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->type, VernaloWireType::text);
         // Without editing, the view is a text node: its words go to `staticText`, and both the
         // input type and the disabled flag stay absent.
         EXPECT_EQ(node->inputType, std::nullopt);
         EXPECT_EQ(node->staticText, "Terms and conditions");
         EXPECT_EQ(node->disabled, std::nullopt);
         EXPECT_EQ(node->style.paddingLeft, 5);
         EXPECT_EQ(node->style.paddingRight, 5);
         EXPECT_EQ(node->style.paddingTop, 8);
         EXPECT_EQ(node->style.paddingBottom, 8);
       }},
      {"editable text view with insets that are not numbers",
       [nan] {
         // The finite fragment padding of 5 does not rescue the sides, since NaN + 5 is NaN and
         // infinity + 5 is infinity. Each such sum must end as an absent padding, not as a number
         // in the style.
         return textView(true, {nan, nan, nan, std::numeric_limits<double>::infinity()}, 5);
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->inputType, VernaloInputType::textArea);
         EXPECT_EQ(node->stringValue, "Terms and conditions");
         EXPECT_EQ(node->style.paddingLeft, std::nullopt);
         EXPECT_EQ(node->style.paddingRight, std::nullopt);
         EXPECT_EQ(node->style.paddingTop, std::nullopt);
         EXPECT_EQ(node->style.paddingBottom, std::nullopt);
       }},
      {"button titled only by its attributed title",
       [] {
         auto button = platform::Button::make({{0, 0}, {100, 44}});
         // No plain title is set, so the caption "Go" can only come from the attributed one.
         button->setAttributedTitle("Go");
         button->setTitleColor(shared(Color::red()));
         return button;
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->inputType, VernaloInputType::button);
         EXPECT_EQ(node->caption, "Go");
         // Colour strings have the form red, green, blue, alpha with two hex digits each; opaque
         // red gives ff 00 00 ff.
         EXPECT_EQ(node->style.color, "#ff0000ff");
         EXPECT_EQ(node->style.verticalAlign, "center");
       }},
      {"button with configuration insets",
       [] {
         auto button = platform::Button::make({{0, 0}, {100, 44}});
         auto configuration = platform::ButtonConfiguration::plain();
         // The insets reach the button through its configuration, and the paddings must be read
         // from there: 20 at the sides, 10 above and below.
         configuration.contentInsets = {10, 20, 10, 20};
         button->setConfiguration(configuration);
         button->setEnabled(false);
         return button;
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->disabled, true);
         EXPECT_EQ(node->style.paddingLeft, 20);
         EXPECT_EQ(node->style.paddingRight, 20);
         EXPECT_EQ(node->style.paddingTop, 10);
         EXPECT_EQ(node->style.paddingBottom, 10);
       }},
      {"switch on without on tint",
       [] {
         auto toggle = platform::Switch::make();
         toggle->setOn(true);
         // With no on tint set, the recorded background of a switch that is on is the view's own
         // background colour, here opaque white.
         toggle->setBackgroundColor(shared(Color::white()));
         return toggle;
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->inputType, VernaloInputType::toggle);
         EXPECT_EQ(node->checked, true);
         EXPECT_EQ(node->style.backgroundColor, "#ffffffff");
         EXPECT_EQ(node->style.bar, "toggle");
       }},
      {"the tabs screen's slider, 0 to 10 at 2.5",
       [] {
         auto tabs = fixture::makeTabsScreen({390, 844}, false);
         // Only the slider's pointer is returned and the rest of the fixture struct goes out of
         // scope; the recorder is handed nothing but the control.
         return std::shared_ptr<View>(tabs.slider);
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->inputType, VernaloInputType::progress);
         // Progress is the position within the range as a percentage: (2.5 - 0) / (10 - 0) × 100 =
         // 25.
         EXPECT_EQ(node->progressValue, 25);
         EXPECT_EQ(node->style.bar, "horizontal");
       }},
      {"slider whose minimum equals its maximum",
       [] {
         auto slider = platform::Slider::make({{0, 0}, {200, 34}});
         // This brings the maximum down to the minimum. The range is then 0 and a position in it
         // would need a division by zero, so no progress value is recorded.
         slider->setMaximumValue(0);
         return slider;
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->progressValue, std::nullopt);
       }},
      {"progress at 0.125",
       [] {
         auto progress = platform::ProgressView::make({{0, 0}, {200, 4}});
         progress->setProgress(0.125F);
         return progress;
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         // 0.125 × 100 is 12.5, which rounds up to 13; cutting off the fraction would give 12. The
         // value 0.125 is exact in a float, so the half is a true half.
         EXPECT_EQ(node->progressValue, 13);
       }},
      {"three segments of unequal widths",
       [] {
         auto control =
             platform::SegmentedControl::make({{10, 0}, {300, 32}}, {"Day", "Week", "Month"});
         // Custom widths of 40 and 200 are set for the first two segments, yet the synthesized
         // children are expected to share the 300 points equally, 100 each.
         control->setWidth(40, 0);
         control->setWidth(200, 1);
         control->setSelectedSegmentIndex(2);
         return control;
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->inputType, VernaloInputType::select);
         EXPECT_EQ(node->stringValue, "Month");
         ASSERT_EQ(node->synthesizedChildren.size(), 3U);
         const char* titles[]{"Day", "Week", "Month"};
         for (int i = 0; i < 3; ++i) {
           // The frames are in the control's own coordinates: the first child starts at x = 0
           // although the control sits at x = 10. Shifting them into the window is left to the
           // walk, as SegmentsKeepTheirIdsFromPassToPass shows.
           EXPECT_EQ(node->synthesizedChildren[i].frame, (Rect{{i * 100.0, 0}, {100, 32}}));
           EXPECT_EQ(node->synthesizedChildren[i].staticText, titles[i]);
         }
       }},
      {"the tabs screen's picker",
       [] {
         auto tabs = fixture::makeTabsScreen({390, 844}, false);
         return std::shared_ptr<View>(tabs.picker);
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->inputType, VernaloInputType::select);
         EXPECT_EQ(node->stringValue, "Medium");
       }},
      {"label with centred text",
       [] {
         auto label = platform::Label::make({{0, 0}, {100, 20}}, "Total");
         label->setTextAlignment(platform::TextAlignment::center);
         label->setTextColor(shared(Color::rgba(0, 0, 0, 0.5)));
         return label;
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->type, VernaloWireType::text);
         EXPECT_EQ(node->staticText, "Total");
         EXPECT_EQ(node->style.textAlign, "center");
         // An alpha of 0.5 gives 0.5 × 255 = 127.5, which rounds to 128, or 80 in hex.
         EXPECT_EQ(node->style.color, "#00000080");
       }},
      {"scroll view without background is declined",
       [] {
         return platform::ScrollView::make({{0, 0}, {100, 100}});
       },
       [](const auto& node) { EXPECT_FALSE(node); }},
      {"scroll view with a background is a group with its margins as padding",
       [] {
         auto scroll = platform::ScrollView::make({{0, 0}, {100, 100}});
         scroll->setBackgroundColor(shared(Color::white()));
         // For a group the layout margins serve as paddings. The background is what turns the
         // scroll view into a group here; the row above has none and yields no node.
         scroll->setLayoutMargins({8, 16, 8, 16});
         return scroll;
       },
       [](const auto& node) {
         ASSERT_TRUE(node);
         EXPECT_EQ(node->type, VernaloWireType::group);
         EXPECT_TRUE(node->walksChildren);
         EXPECT_EQ(node->style.paddingLeft, 16);
         EXPECT_EQ(node->style.paddingTop, 8);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The local keeps the control alive while it is described, since describe() takes only a
    // reference.
    auto view = c.make();
    c.check(describe(*view));
  }
}

TEST_F(WireframeRecordersTest, ColourStrings) {
  auto light = View::make({{0, 0}, {10, 10}});
  auto dark = View::make({{0, 0}, {10, 10}});
  dark->setOverrideUserInterfaceStyle(platform::UserInterfaceStyle::dark);
  // A dynamic colour has no single value; it is resolved for the interface style of the view
  // passed along. The same object thus gives white for `light` and black for `dark`, which is why
  // hexString() needs a view.
  const Color whiteOrBlack = Color::dynamic(Color::white(), Color::black());
  // A pattern is an image and not one colour, so there is no string to give, just as for a null
  // colour.
  const Color pattern = Color::pattern(platform::Image::filled({2, 2}, 1, Color::red()));
  struct Case {
    // Raw pointers let a row pass a null colour. The colours and views they point to are locals
    // declared ahead of the table, so they outlive it.
    const Color* color;
    const View* view;
    std::optional<std::string> hex;
  };
  const Color red = Color::red();
  const Color halfBlack = Color::rgba(0, 0, 0, 0.5);
  const Case cases[]{
      {&red, light.get(), "#ff0000ff"},          {&halfBlack, light.get(), "#00000080"},
      {&whiteOrBlack, light.get(), "#ffffffff"}, {&whiteOrBlack, dark.get(), "#000000ff"},
      {&pattern, light.get(), std::nullopt},     {nullptr, light.get(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(VernaloStyleExtractor::hexString(c.color, *c.view), c.hex);
}

TEST_F(WireframeRecordersTest, BaseStyleAndSignificance) {
  auto view = View::make({{0, 0}, {10, 10}});
  EXPECT_FALSE(VernaloStyleExtractor::isVisuallySignificantContainer(*view));
  // A fully transparent background is still written to the style, with alpha 00, but it shows
  // nothing and so must not make the container significant.
  view->setBackgroundColor(shared(Color::rgba(1, 1, 1, 0)));
  EXPECT_EQ(VernaloStyleExtractor::baseStyle(*view).backgroundColor, "#ffffff00");
  EXPECT_FALSE(VernaloStyleExtractor::isVisuallySignificantContainer(*view));

  view->setBackgroundColor(nullptr);
  // A border colour without a border width draws nothing, so the style leaves the colour out.
  view->layer()->setBorderColor(shared(Color::red()));
  EXPECT_EQ(VernaloStyleExtractor::baseStyle(*view).borderColor, std::nullopt);
  view->layer()->setBorderColor(nullptr);
  // The reverse case: the colour is cleared first, so the width stands alone. It is recorded and
  // is enough to make the container significant, with the colour absent.
  view->layer()->setBorderWidth(1.5);
  auto bordered = VernaloStyleExtractor::baseStyle(*view);
  EXPECT_EQ(bordered.borderWidth, 1.5);
  EXPECT_EQ(bordered.borderColor, std::nullopt);
  EXPECT_TRUE(VernaloStyleExtractor::isVisuallySignificantContainer(*view));

  auto shadowed = View::make({{0, 0}, {10, 10}});
  // Opacity alone is not enough for a shadow to count; the container becomes significant only once
  // a shadow colour is set too.
  shadowed->layer()->setShadowOpacity(0.5);
  EXPECT_FALSE(VernaloStyleExtractor::isVisuallySignificantContainer(*shadowed));
  shadowed->layer()->setShadowColor(shared(Color::black()));
  EXPECT_TRUE(VernaloStyleExtractor::isVisuallySignificantContainer(*shadowed));

  auto picture =
      std::make_shared<const platform::Image>(platform::Image::filled({4, 4}, 1, Color::red()));
  auto plain = View::make({{0, 0}, {10, 10}});
  plain->layer()->setContents(picture);
  // This compares shared pointers, so the style must hold the very same image object and not an
  // equal copy.
  EXPECT_EQ(VernaloStyleExtractor::baseStyle(*plain).backgroundImageSource, picture);
  auto imageView = platform::ImageView::make({{0, 0}, {10, 10}});
  imageView->layer()->setContents(picture);
  // The same contents on an image view's layer must not appear as a background image; there the
  // picture belongs to the view itself.
  EXPECT_EQ(VernaloStyleExtractor::baseStyle(*imageView).backgroundImageSource, nullptr);

  // Layout margins that are not numbers leave the group's paddings absent.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  plain->setLayoutMargins({nan, nan, 0, std::numeric_limits<double>::infinity()});
  const auto group = VernaloStyleExtractor::groupStyle(*plain);
  EXPECT_EQ(group.paddingLeft, std::nullopt);
  EXPECT_EQ(group.paddingTop, std::nullopt);
  // The bottom margin is a plain 0 and not NaN, and its padding is expected to be absent as well.
  EXPECT_EQ(group.paddingBottom, std::nullopt);
  EXPECT_EQ(group.paddingRight, std::nullopt);
}

TEST_F(WireframeRecordersTest, PickerReadsOnlyVisibleRowLabels) {
  // The picker has no data source to ask here, only labels, and the one whose centre lies nearest
  // to the picker's middle, y = 50, gives the value.
  auto picker = platform::PickerView::make({{0, 0}, {200, 100}});
  auto above = platform::Label::make({{0, 46}, {200, 2}}, "Above");  // centre 47: 3 above
  auto below = platform::Label::make({{0, 52}, {200, 2}}, "Below");  // centre 53: 3 below
  // Its centre is exactly 50, nearer than either visible label, so it would win if hidden labels
  // were counted. The faint label further down has the same place for the same reason.
  auto hidden = platform::Label::make({{0, 49}, {200, 2}}, "Hidden");
  hidden->setHidden(true);
  auto faint = platform::View::make({{0, 0}, {200, 100}});
  // Opacity has to be multiplied down the tree: the label is judged by 0.1 × 0.05 = 0.005 and not
  // by its own alpha alone.
  faint->setAlpha(0.1);
  auto veryFaint = platform::Label::make({{0, 49}, {200, 2}}, "Faint");
  veryFaint->setAlpha(0.05);  // 0.1 × 0.05: not shown
  faint->addSubview(veryFaint);
  // The order matters: "Above" and "Below" are both 3 away from the middle, so the one added first
  // decides the result.
  for (auto view : std::vector<std::shared_ptr<View>>{above, below, hidden, faint})
    picker->addSubview(view);
  const auto node = registry.recorder(*picker)->describe(*picker);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->stringValue, "Above");  // the tie keeps the first in depth-first order
}

TEST_F(WireframeRecordersTest, NodeIdsStayWithTheirViews) {
  const VernaloNodeIDGenerator ids;
  const VernaloNodeIDGenerator another;
  auto first = View::make();
  auto second = View::make();
  // The expectations are relative to this id because the counter may already have been moved on by
  // other tests in the same process. They hold as long as nothing else draws an id in between.
  const auto id = ids.id(*first);
  // The id belongs to the view and not to the generator: a second generator returns the one
  // already given.
  EXPECT_EQ(another.id(*first), id);
  EXPECT_EQ(ids.id(*second), id + 1);

  auto control = View::make();
  // The ids for synthesized children come from the same counter as view ids, one after another:
  // here id + 2, id + 3 and id + 4.
  const auto three = ids.synthesizedIds(*control, 3);
  ASSERT_EQ(three.size(), 3U);
  EXPECT_EQ(three[0], id + 2);
  // Asking for fewer ids returns the front of the stored list, so a control that loses a segment
  // keeps the ids of those that remain.
  EXPECT_EQ(ids.synthesizedIds(*control, 2), (std::vector<std::int64_t>{three[0], three[1]}));
  EXPECT_EQ(another.synthesizedIds(*control, 3), three);
  // The control's own id is separate from those of its children. Being exactly id + 5, it also
  // proves that the two repeated requests above drew no new ids.
  EXPECT_EQ(ids.id(*control), id + 5);
}

}  // namespace
}  // namespace vernalo
