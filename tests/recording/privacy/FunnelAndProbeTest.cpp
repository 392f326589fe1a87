// The node content funnel and the touch mask probe on the personal-data screen: what a wireframe
// node keeps of a view under its content rules, and which touches stay out of the recording.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/controls/EffectViews.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "recording/model/VernaloNodeModel.hpp"
#include "recording/privacy/VernaloContentMasker.hpp"
#include "recording/privacy/VernaloNodeContentFunnel.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "recording/privacy/VernaloTouchMaskProbe.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/common/UiTrees.hpp"

namespace vernalo {
namespace {

using platform::Point;
using platform::Rect;
using platform::View;
using Verdict = VernaloMaskEvaluation::Verdict;
namespace fixture = vernalo::testing;

constexpr VernaloContentRules kShowAll{};
constexpr VernaloContentRules kHideAll{true, true, true};

std::shared_ptr<const platform::Image> picture() {
  return std::make_shared<const platform::Image>(
      platform::Image::filled({4, 4}, 1, platform::Color::rgba(1, 0, 0, 1)));
}

VernaloNodeAttributes child(std::int64_t id) {
  VernaloNodeAttributes node;
  node.id = id;
  return node;
}

TEST(ContentMaskerTest, XMaskKeepsWhiteSpaceAndLineBreaksAndCountsCharacters) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[]{
      {"", ""},
      {fixture::kPersonalPhoneLine, "xxxxx xxx xx xxxx xxxx"},
      {"Ada, 12 St.\nLondon!", "xxxx xx xxx\nxxxxxxx"},
      {"a\r\nb\tc", "x\r\nx\tx"},     // CR LF is one character, kept
      {"e\xCC\x81t\xC3\xA9", "xxx"},  // é with a combining accent, t, é
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB ok", "x xx"},  // one emoji cluster
      {"no\xC2\xA0"
       "break\xE2\x80\xA8line",
       "xx\xC2\xA0xxxxx\xE2\x80\xA8xxxx"},
      {"\xFF\xFE", "xx"},  // bytes that are not UTF-8 never show
  };
  for (const auto& c : cases) EXPECT_EQ(VernaloContentMasker::xMask(c.in), c.out) << c.in;
}

TEST(NodeContentFunnelTest, InputValuesUnderTheRules) {
  struct Case {
    std::optional<VernaloInputType> inputType;
    VernaloContentRules rules;
    std::optional<VernaloNodeValue> value;
    std::optional<bool> checked;
    VernaloCleartextFields cleartext;
  };
  const auto card = std::string(fixture::kPersonalCard);
  const VernaloContentRules hideValues{false, true, false};
  const VernaloCleartextFields label = VernaloCleartextFields::label;
  const VernaloCleartextFields labelAndValue{VernaloCleartextFields::label,
                                             VernaloCleartextFields::value};
  const Case cases[]{
      // Hidden values: "***" only for text areas and selects; a caption (a text field's
      // placeholder too) stays clear, for the scrub.
      {VernaloInputType::textArea, hideValues, VernaloNodeValue::string("***"), std::nullopt,
       label},
      {VernaloInputType::select, hideValues, VernaloNodeValue::string("***"), std::nullopt, label},
      {VernaloInputType::toggle, hideValues, std::nullopt, std::nullopt, label},
      {VernaloInputType::checkbox, hideValues, std::nullopt, std::nullopt, label},
      {VernaloInputType::radio, hideValues, std::nullopt, std::nullopt, label},
      {VernaloInputType::button, hideValues, std::nullopt, std::nullopt, label},
      {VernaloInputType::progress, hideValues, std::nullopt, std::nullopt, label},
      {std::nullopt, hideValues, std::nullopt, std::nullopt, label},
      // Shown values: the entered text in clear (and so scanned), a progress as an integer.
      {VernaloInputType::textArea, kShowAll, VernaloNodeValue::string(card), true, labelAndValue},
      {VernaloInputType::toggle, kShowAll, VernaloNodeValue::string(card), true, labelAndValue},
      {VernaloInputType::progress, kShowAll, VernaloNodeValue::integer(60), true, label},
      // Masked text: the caption is x-masked and leaves the cleartext set.
      {VernaloInputType::select, kHideAll, VernaloNodeValue::string("***"), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    VernaloRecordedNode recorded;
    recorded.type = VernaloWireType::input;
    recorded.inputType = c.inputType;
    recorded.caption = std::string(fixture::kPersonalEmailLine);
    recorded.stringValue = card;
    recorded.progressValue = 60;
    recorded.checked = true;
    recorded.disabled = false;
    const auto node = VernaloNodeContentFunnel::node(7, {{1, 2}, {3, 4}}, recorded, c.rules, {});
    const std::string what = c.inputType ? rawValue(*c.inputType) : "no input type";
    EXPECT_EQ(node.type, VernaloWireType::input) << what;
    EXPECT_EQ(node.inputType, c.inputType) << what;
    EXPECT_EQ(node.value, c.value) << what;
    EXPECT_EQ(node.checked, c.checked) << what;
    EXPECT_EQ(node.disabled, std::nullopt) << what;  // false is not written
    EXPECT_EQ(node.cleartext, c.cleartext) << what;
    EXPECT_EQ(node.label, c.rules.masksText
                              ? VernaloContentMasker::xMask(fixture::kPersonalEmailLine)
                              : std::string(fixture::kPersonalEmailLine))
        << what;
  }
  // An empty entered text is no value; a disabled control says so.
  VernaloRecordedNode empty;
  empty.type = VernaloWireType::input;
  empty.inputType = VernaloInputType::textArea;
  empty.stringValue = "";
  empty.disabled = true;
  const auto node = VernaloNodeContentFunnel::node(1, {}, empty, kShowAll, {});
  EXPECT_EQ(node.value, std::nullopt);
  EXPECT_TRUE(node.cleartext.isEmpty());
  EXPECT_EQ(node.disabled, true);
}

TEST(NodeContentFunnelTest, TextsImagesOpacityAndTheFixedFields) {
  VernaloNodeStyle styled;
  styled.backgroundColor = "#8fb8deff";
  styled.cornerRadius = 12;
  styled.backgroundImageSource = picture();

  // A masked image: an opaque placeholder with an empty style, whatever it was recorded with.
  VernaloRecordedNode image;
  image.type = VernaloWireType::image;
  image.style = styled;
  image.style.backgroundColor = "#8fb8de00";
  const auto placeholder =
      VernaloNodeContentFunnel::node(9, {{5, 6}, {7, 8}}, image, kHideAll, {child(10), child(11)});
  EXPECT_EQ(placeholder.type, VernaloWireType::placeholder);
  EXPECT_EQ(placeholder.style, VernaloNodeStyle{});
  EXPECT_EQ(placeholder.style.backgroundImageSource, nullptr);
  EXPECT_EQ(placeholder.style.json(), json::Json::object());
  EXPECT_TRUE(placeholder.isOpaque);
  EXPECT_EQ(placeholder.id, 9);
  EXPECT_EQ(placeholder.frame, (Rect{{5, 6}, {7, 8}}));
  EXPECT_EQ(placeholder.children, (std::vector{child(10), child(11)}));
  EXPECT_FALSE(placeholder.isSwiftUIPlaceholder);
  EXPECT_EQ(placeholder.base64, std::nullopt);
  // Shown, it keeps its style and image.
  const auto shownImage = VernaloNodeContentFunnel::node(9, {}, image, kShowAll, {});
  EXPECT_EQ(shownImage.type, VernaloWireType::image);
  EXPECT_EQ(shownImage.style.backgroundImageSource, image.style.backgroundImageSource);
  EXPECT_FALSE(shownImage.isOpaque);

  // Another node under masksImages keeps its style but not the image to encode.
  VernaloRecordedNode group;
  group.type = VernaloWireType::group;
  group.style = styled;
  const auto maskedGroup = VernaloNodeContentFunnel::node(3, {}, group, {false, false, true}, {});
  EXPECT_EQ(maskedGroup.type, VernaloWireType::group);
  EXPECT_EQ(maskedGroup.style, styled);
  EXPECT_EQ(maskedGroup.style.backgroundImageSource, nullptr);
  EXPECT_TRUE(maskedGroup.isOpaque);

  // Texts: x-masked, or shown and named in cleartext.
  VernaloRecordedNode text;
  text.type = VernaloWireType::text;
  text.staticText = std::string(fixture::kPersonalIbanLine);
  text.caption = "ignored";
  const auto masked = VernaloNodeContentFunnel::node(4, {}, text, {true, false, false}, {});
  EXPECT_EQ(masked.text, VernaloContentMasker::xMask(fixture::kPersonalIbanLine));
  EXPECT_TRUE(masked.cleartext.isEmpty());
  EXPECT_EQ(masked.label, std::nullopt);
  const auto clear = VernaloNodeContentFunnel::node(4, {}, text, kShowAll, {});
  EXPECT_EQ(clear.text, std::string(fixture::kPersonalIbanLine));
  EXPECT_EQ(clear.cleartext, VernaloCleartextFields::text);

  // Opacity by the background colour's alpha.
  for (auto [colour, opaque] : {std::pair<std::optional<std::string>, bool>{"#000000ff", true},
                                {"#000000fe", false},
                                {"#ffffff00", false},
                                {std::nullopt, false}}) {
    VernaloRecordedNode web;
    web.type = VernaloWireType::webView;
    web.style.backgroundColor = colour;
    EXPECT_EQ(VernaloNodeContentFunnel::node(1, {}, web, kShowAll, {}).isOpaque, opaque)
        << colour.value_or("none");
  }
}

class TouchMaskProbeTest : public ::testing::Test {
 protected:
  TouchMaskProbeTest() : policy_([this] { return effective_; }, telemetry_), probe_(policy_) {}
  void SetUp() override { platform::Application::shared().reset(); }
  void TearDown() override { platform::Application::shared().reset(); }

  VernaloEffectivePrivacy effective_;
  VernaloScreenRecordingTelemetry telemetry_;
  VernaloPrivacyPolicy policy_;
  VernaloTouchMaskProbe probe_;
};

TEST_F(TouchMaskProbeTest, OnThePersonalDataScreenOnlyAlwaysMaskedAndMarkedViewsSuppress) {
  auto screen = fixture::makePersonalDataScreen();
  effective_.maskViewClasses = {std::string(fixture::kPersonalKeypadClass)};
  policy_.refreshClassRulesIfNeeded();
  // The keypad is masked in recordings, by its class alone.
  EXPECT_EQ(policy_.evaluate(*screen.keypad, false, nullptr).verdict, Verdict::maskClass);
  // The text drawing view is masked because the policy cannot read it.
  EXPECT_EQ(policy_.evaluate(*screen.drawnText, false, nullptr).verdict, Verdict::failClosed);
  EXPECT_TRUE(screen.unmaskedContainer->screenRecordingUnmask());

  const auto keypadGap =
      screen.keypad->convertPointTo(Point{screen.keys[0]->frame().maxX() + 4, 28}, nullptr);
  struct Case {
    const char* where;
    Point point;
    bool suppressed;
  };
  const Case cases[]{
      {"secure field in the unmasked container", fixture::centreInWindow(*screen.secureField),
       true},
      {"web view", fixture::centreInWindow(*screen.web), true},
      {"key of the class-masked keypad", fixture::centreInWindow(*screen.keys[1]), false},
      {"class-masked keypad between keys", keypadGap, false},
      {"e-mail label", fixture::centreInWindow(*screen.email), false},
      {"card label", fixture::centreInWindow(*screen.card), false},
      {"host view drawing its own text", fixture::centreInWindow(*screen.drawnText), false},
      {"outside the window", Point{-1, 200}, false},
      {"below the window", Point{10, 844}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe_.suppressesInWindow(*screen.window, c.point), c.suppressed) << c.where;
  }

  // The mask mark suppresses; a hidden or transparent window never does.
  const Point email = fixture::centreInWindow(*screen.email);
  screen.email->setScreenRecordingMask(true);
  EXPECT_TRUE(probe_.suppressesInWindow(*screen.window, email));
  const Point secure = fixture::centreInWindow(*screen.secureField);
  screen.window->setAlpha(0);
  EXPECT_FALSE(probe_.suppressesInWindow(*screen.window, secure));
  screen.window->setAlpha(1);
  screen.window->setHidden(true);
  EXPECT_FALSE(probe_.suppressesInWindow(*screen.window, secure));
}

TEST_F(TouchMaskProbeTest, TheTopmostSubviewDecidesExceptUnderASwiftUIHost) {
  auto& registry = platform::ClassRegistry::shared();
  registry.define("SwiftUI.ProbeHostingView", platform::ClassRegistry::kView);
  registry.define("ProbeKeypad", platform::ClassRegistry::kView);
  effective_.maskViewClasses = {"ProbeKeypad"};
  policy_.refreshClassRulesIfNeeded();
  const auto factory = [](std::string_view kind, Rect frame) -> std::shared_ptr<View> {
    if (kind == "web") return platform::WebView::make(frame);
    if (kind == "marked") {
      auto view = View::make(frame);
      view->setScreenRecordingMask(true);
      return view;
    }
    return nullptr;
  };
  struct Case {
    const char* tree;
    bool suppressed;
  };
  const Case cases[]{
      // A masked view under a visible unmasked sibling on top: the sibling decides.
      {"root(w:web cover)", false},
      {"root(w:marked cover)", false},
      {"root(cover w:web)", true},
      // Hidden or transparent covers are looked through.
      {"root(w:web cover! )", true},
      {"root(w:web cover@0)", true},
      // Under a SwiftUI host any masked subview under the point suppresses, at any depth.
      {"root:SwiftUI.ProbeHostingView(w:web cover)", true},
      {"root:SwiftUI.ProbeHostingView(a(w:marked) cover)", true},
      {"root:SwiftUI.ProbeHostingView(w:web[60,60,10,10] cover)", false},
      {"root:SwiftUI.ProbeHostingView(w:web! cover)", false},
      // A class rule alone suppresses nowhere.
      {"root:SwiftUI.ProbeHostingView(k:ProbeKeypad cover)", false},
      {"root(k:ProbeKeypad)", false},
  };
  for (const auto& c : cases) {
    const auto root = platform::testing::tree(c.tree, factory);
    ASSERT_TRUE(root) << c.tree;
    EXPECT_EQ(probe_.suppresses(*root, Point{50, 50}), c.suppressed) << c.tree;
  }
}

}  // namespace
}  // namespace vernalo
