/*
 * Exercises VernaloPrivacyPolicy, which decides for a view, a layer or a single painted run
 * whether a recording may show it. Most tests set effective_, build a small view tree from a text
 * such as "c(v:label)", and let walk() refresh the class rules and evaluate the tree from the root
 * down. The resulting evaluations are then turned into a mask decision or a wireframe disposition
 * and compared. Tests that call evaluate() directly pass a null scope and so leave server rules
 * out. Telemetry counters, and in places captured log lines, show how often the policy failed
 * closed or met an unresolved class name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/Button.hpp"
#include "platform/ui/controls/EffectViews.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/Indicators.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/PickerView.hpp"
#include "platform/ui/controls/ScrollView.hpp"
#include "platform/ui/controls/StackView.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "platform/ui/controls/ValueControls.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "recording/privacy/VernaloScreenRecordingTags.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/UiTrees.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo {
namespace {

using platform::ClassRegistry;
using platform::Rect;
using platform::View;
using platform::testing::find;
using platform::testing::tree;
using Verdict = VernaloMaskEvaluation::Verdict;
using Metric = VernaloScreenRecordingTelemetry::Metric;
using Rule = VernaloScreenRecordingPrivacyRule;
using TextPrivacy = VernaloScreenRecordingTextPrivacy;
using ImagePrivacy = VernaloScreenRecordingImagePrivacy;

// A host view registered under the plain platform class that draws text of its own.
struct TextLine : View {
  using View::View;
  // The empty body is enough: the policy reacts to the override being there, not to what it draws.
  void drawContent(platform::GraphicsContext& /*context*/, Rect /*bounds*/) const override {}
};

// The view kinds the trees below name after ':'.
std::shared_ptr<View> makeKind(std::string_view kind, Rect frame) {
  if (kind == "label") return platform::Label::make(frame, "Hello");
  if (kind == "button") {
    auto button = platform::Button::make(frame);
    button->setTitle("Go");
    return button;
  }
  if (kind == "field") return platform::TextField::make(frame);
  // "secure" and "email" are two separate ways for a text field to count as sensitive, one through
  // the secure entry flag and one through its content type.
  if (kind == "secure") {
    auto field = platform::TextField::make(frame);
    field->setSecureTextEntry(true);
    return field;
  }
  if (kind == "email") {
    auto field = platform::TextField::make(frame);
    field->setTextContentType(platform::TextContentType::kEmailAddress);
    return field;
  }
  if (kind == "switch") return platform::Switch::make(frame.origin);
  if (kind == "slider") return platform::Slider::make(frame);
  if (kind == "picker") return platform::PickerView::make(frame);
  if (kind == "web") return platform::WebView::make(frame);
  // "symbol" and "photo" are the same view class and differ only in their image. maskNonBundled
  // lets the system symbol through and masks the image filled at run time.
  if (kind == "symbol")
    return platform::ImageView::make(frame, platform::Image::systemSymbol("star"));
  if (kind == "photo") {
    return platform::ImageView::make(
        frame, platform::Image::filled({4, 4}, 1, platform::Color::rgba(1, 0, 0, 1)));
  }
  // Made without a registered class of its own, so the policy sees it under the name UIView and
  // only its C++ type gives the override away.
  if (kind == "textline") return std::make_shared<TextLine>(frame);
  // Names such as MKMapView or PolicyTestCanvas, which the trees use for registered classes, end
  // here and are left to the tree builder.
  return nullptr;
}

class PolicyTest : public ::testing::Test {
 protected:
  // The policy gets a callback instead of a copy of the settings, so a test can assign effective_
  // at any point and the policy reads the new values when it next asks.
  PolicyTest() : policy_([this] { return effective_; }, telemetry_) {
    auto& registry = ClassRegistry::shared();
    registry.define("_UIShadowView", ClassRegistry::kView, {.bundleIdentifier = "com.apple.UIKit"});
    // Declares its own drawing in the registry. This is the second way a view can count as
    // self-drawn, beside the C++ override of TextLine.
    registry.define("PolicyTestCanvas", ClassRegistry::kView,
                    {.bundleIdentifier = "", .overridesDraw = true});
    // ABB and AB serve the wildcard test: "AB*B" needs a further B after the leading AB, so it
    // matches ABB but not AB.
    registry.define("ABB", ClassRegistry::kView);
    registry.define("AB", ClassRegistry::kView);
    registry.define("MKMapView", ClassRegistry::kView, {.bundleIdentifier = "com.apple.MapKit"});
    registry.define("HostSignatureBox", ClassRegistry::kView);
    // Has HostSignatureBox as its superclass, so it can be recognised only by following the class
    // chain.
    registry.define("HostPad", "HostSignatureBox");
    registry.define("AVPlayerLayer", ClassRegistry::kLayer, {.bundleIdentifier = "com.apple.AV"});
    registry.define("CAMetalLayer", ClassRegistry::kLayer, {.bundleIdentifier = "com.apple.QC"});
    registry.define("SwiftUI.CGDrawingLayer", ClassRegistry::kLayer);
    registry.define("SwiftUI.PlatformLayer", ClassRegistry::kLayer);
  }

  // Evaluates `root` and its subviews the way a walk does (an unmasking view unmasks its
  // subtree), with the server rules in force on `screen`.
  std::map<std::string, VernaloMaskEvaluation> walk(const std::shared_ptr<View>& root,
                                                    VernaloMaskScreen screen = {}) {
    // Must come before remoteRules() and the evaluations below, so that the scope and the class
    // tests work from the current effective_ and not from the lists of an earlier walk.
    policy_.refreshClassRulesIfNeeded();
    const VernaloRemoteRuleScope scope{policy_.remoteRules(), std::move(screen)};
    std::map<std::string, VernaloMaskEvaluation> out;
    visit(*root, false, scope, out);
    return out;
  }

  // Visits a parent before its children, since a child's evaluation needs to know whether an
  // ancestor unmasks.
  void visit(View& view, bool unmaskActive, const VernaloRemoteRuleScope& scope,
             std::map<std::string, VernaloMaskEvaluation>& out) {
    const auto evaluation = policy_.evaluate(view, unmaskActive, &scope);
    // Views without an identifier share the key "?", so a tree should hold at most one of them if
    // its result is to be read back.
    out[view.accessibilityIdentifier().value_or("?")] = evaluation;
    for (const auto& child : view.subviews()) {
      // Once set, the flag holds for the whole branch below. It is passed by value, so siblings of
      // an unmasking view are not affected.
      visit(*child, unmaskActive || evaluation.unmasksDescendants, scope, out);
    }
  }

  // effective_ and telemetry_ have to stay declared above policy_: members are constructed in this
  // order and destroyed in reverse, and policy_ is built with telemetry_ and a callback that reads
  // effective_.
  VernaloEffectivePrivacy effective_;
  VernaloScreenRecordingTelemetry telemetry_;
  VernaloPrivacyPolicy policy_;
};

// The nullopt at the end is the screen list. Without one the rule applies even when walk() is
// given its default, empty screen.
Rule tagRule(Rule::Action action, const std::string& value) {
  return Rule{action, Rule::Target::tag, Rule::Match::equals, value, std::nullopt};
}

// Pins the order from strongest to weakest: mask mark, unmask mark, mask class, server mask,
// unmask class, server unmask, unmasked ancestor, levels. Masking wins over unmasking within one
// source, but a view's own unmask mark still beats a class or server mask.
TEST_F(PolicyTest, PrecedenceOfMarksClassesServerRulesAndAnUnmaskedAncestor) {
  struct Case {
    const char* name;
    bool maskMark;
    bool unmaskMark;
    bool maskClass;
    bool remoteMask;
    bool unmaskClass;
    bool remoteUnmask;
    bool parentUnmasked;
    Verdict verdict;
    bool masked;
  };
  // A row switches its expected winner on together with weaker sources that could contradict it.
  // In "server mask", for instance, the unmask class, the server unmask and the unmasked parent
  // are all set and lose. The last row sets nothing and shows that a label is masked under default
  // settings.
  const Case cases[]{
      {"both marks", true, true, true, true, true, true, true, Verdict::maskTag, true},
      {"unmask mark", false, true, true, true, true, true, false, Verdict::unmaskTag, false},
      {"mask class", false, false, true, true, true, true, true, Verdict::maskClass, true},
      {"server mask", false, false, false, true, true, true, true, Verdict::remoteMask, true},
      {"unmask class", false, false, false, false, true, true, false, Verdict::unmaskClass, false},
      {"server unmask", false, false, false, false, false, true, false, Verdict::remoteUnmask,
       false},
      {"inherited", false, false, false, false, false, false, true, Verdict::inheritedUnmask,
       false},
      {"levels", false, false, false, false, false, false, false, Verdict::privacyLevels, true},
  };
  for (const auto& c : cases) {
    // Resets the lists and rules, since the lines below only add to them and would otherwise keep
    // the sources of the previous row.
    effective_ = {};
    if (c.maskClass) effective_.maskViewClasses = {"UILabel"};
    if (c.unmaskClass) effective_.unmaskViewClasses = {"UILabel"};
    if (c.remoteMask) effective_.rules.push_back(tagRule(Rule::Action::mask, "v"));
    if (c.remoteUnmask) effective_.rules.push_back(tagRule(Rule::Action::unmask, "v"));
    auto root = tree("c(v:label)", makeKind);
    auto v = find(root, "v");
    v->setScreenRecordingMask(c.maskMark);
    v->setScreenRecordingUnmask(c.unmaskMark);
    root->setScreenRecordingUnmask(c.parentUnmasked);
    const auto evaluation = walk(root).at("v");
    // The verdict is compared as well as the outcome, because several verdicts lead to the same
    // decision and a wrong order among them would go unnoticed.
    EXPECT_EQ(evaluation.verdict, c.verdict) << c.name;
    EXPECT_EQ(policy_.decision(evaluation, *v) == VernaloMaskDecision::mask, c.masked) << c.name;
    // Only views that unmask by themselves report this. A view with inheritedUnmask does not, and
    // its children are still unmasked because visit() hands the ancestor's flag further down.
    EXPECT_EQ(evaluation.unmasksDescendants, c.verdict == Verdict::unmaskTag ||
                                                 c.verdict == Verdict::unmaskClass ||
                                                 c.verdict == Verdict::remoteUnmask)
        << c.name;
  }
}

TEST_F(PolicyTest, WebViewsStayMaskedWhateverUnmasksThem) {
  // The second tree puts a label inside the web view, so the rule has to hold for a web view with
  // subviews too.
  for (const auto* text : {"c(w:web)", "c(w:web(x:label))"}) {
    auto root = tree(text, makeKind);
    // Three unmasks are applied at once: an ancestor's mark, the view's own mark and its class on
    // the unmask list. None of them outranks alwaysMasked.
    root->setScreenRecordingUnmask(true);
    find(root, "w")->setScreenRecordingUnmask(true);
    effective_.unmaskViewClasses = {"WKWebView"};
    const auto result = walk(root);
    const auto& web = result.at("w");
    EXPECT_EQ(web.verdict, Verdict::alwaysMasked) << text;
    EXPECT_TRUE(web.isWebView);
    EXPECT_EQ(policy_.decision(web, *find(root, "w")), VernaloMaskDecision::mask);
    EXPECT_EQ(VernaloPrivacyPolicy::disposition(web).kind, VernaloNodeDisposition::Kind::webView);
  }
}

// The verdict is alwaysMasked as for a web view, but with narrower effect. On the screenshot the
// field is covered, while the wireframe still records the node and hides just its input value.
TEST_F(PolicyTest, SensitiveInputsInAnUnmaskedContainerKeepTheirValueHiddenAndCaptionReadable) {
  for (const auto* kind : {"secure", "email"}) {
    auto root = tree(std::string("c(f:") + kind + ")", makeKind);
    root->setScreenRecordingUnmask(true);
    const auto field = walk(root).at("f");
    EXPECT_EQ(field.verdict, Verdict::alwaysMasked) << kind;
    EXPECT_TRUE(field.masksScreenshot);
    EXPECT_TRUE(field.masksInputValues);
    EXPECT_FALSE(field.masksText);
    EXPECT_FALSE(field.masksNode);
    EXPECT_EQ(policy_.decision(field, *find(root, "f")), VernaloMaskDecision::mask);
    const auto node = VernaloPrivacyPolicy::disposition(field);
    EXPECT_EQ(node.kind, VernaloNodeDisposition::Kind::record);
    EXPECT_TRUE(node.rules.masksInputValues);
  }
  // Pins the size of the set, so adding or removing a content type fails here until the number is
  // changed on purpose.
  EXPECT_EQ(VernaloPrivacyPolicy::sensitiveContentTypes().size(), 39u);
}

TEST_F(PolicyTest, TextAndImageLevelsDecideWhatNoRuleDecides) {
  struct Case {
    TextPrivacy text;
    ImagePrivacy images;
    const char* kind;
    bool masked;
  };
  // No marks, classes or rules are set, so the levels alone decide. maskInputs covers more than
  // text fields: the switch, slider and picker also reveal what the user chose. The last row shows
  // that a shadow view stays visible even with both levels at maskAll.
  const Case cases[]{
      {TextPrivacy::maskInputs, ImagePrivacy::allow, "label", false},
      {TextPrivacy::maskInputs, ImagePrivacy::allow, "button", false},
      {TextPrivacy::maskInputs, ImagePrivacy::allow, "field", true},
      {TextPrivacy::maskInputs, ImagePrivacy::allow, "switch", true},
      {TextPrivacy::maskInputs, ImagePrivacy::allow, "slider", true},
      {TextPrivacy::maskInputs, ImagePrivacy::allow, "picker", true},
      {TextPrivacy::maskAll, ImagePrivacy::allow, "label", true},
      {TextPrivacy::allow, ImagePrivacy::allow, "field", false},
      {TextPrivacy::allow, ImagePrivacy::maskNonBundled, "symbol", false},
      {TextPrivacy::allow, ImagePrivacy::maskNonBundled, "photo", true},
      {TextPrivacy::allow, ImagePrivacy::maskAll, "symbol", true},
      {TextPrivacy::allow, ImagePrivacy::allow, "photo", false},
      {TextPrivacy::maskAll, ImagePrivacy::maskAll, "_UIShadowView", false},
  };
  for (const auto& c : cases) {
    effective_ = {};
    effective_.text = c.text;
    effective_.images = c.images;
    auto root = tree(std::string("c(v:") + c.kind + ")", makeKind);
    const auto evaluation = walk(root).at("v");
    EXPECT_EQ(evaluation.verdict, Verdict::privacyLevels) << c.kind;
    EXPECT_EQ(policy_.decision(evaluation, *find(root, "v")) == VernaloMaskDecision::mask, c.masked)
        << c.kind << " text " << static_cast<int>(c.text) << " images "
        << static_cast<int>(c.images);
  }
  // A presentation shadow never gets masksImages from the levels; a plain container does.
  const auto result = walk(tree("c(v:_UIShadowView)", makeKind));
  // effective_ still holds the last row's settings here, maskAll for text and images.
  EXPECT_FALSE(result.at("v").masksImages);
  EXPECT_TRUE(result.at("c").masksImages);
  // A container can carry masksImages, which concerns images it paints itself, without being
  // covered as a whole.
  EXPECT_FALSE(result.at("c").masksScreenshot);
}

TEST_F(PolicyTest, ContentItCannotRecogniseFailsClosedAndIsCounted) {
  effective_.text = TextPrivacy::allow;
  effective_.images = ImagePrivacy::allow;
  auto root = tree("c(declared:PolicyTestCanvas host:textline plain)", makeKind);
  // With both levels at allow and the root unmasked, nothing but the failClosed verdict can mask
  // the two views.
  root->setScreenRecordingUnmask(true);
  const auto result = walk(root);
  for (const auto* name : {"declared", "host"}) {
    const auto& evaluation = result.at(name);
    EXPECT_EQ(evaluation.verdict, Verdict::failClosed) << name;
    EXPECT_EQ(policy_.decision(evaluation, *find(root, name)), VernaloMaskDecision::mask) << name;
    // Recorded in a wireframe with its text, input values and images masked; what it holds is
    // walked by its own verdicts.
    const VernaloNodeDisposition disposition = VernaloPrivacyPolicy::disposition(evaluation);
    EXPECT_EQ(disposition.kind, VernaloNodeDisposition::Kind::record) << name;
    EXPECT_TRUE(disposition.rules.masksText && disposition.rules.masksInputValues &&
                disposition.rules.masksImages)
        << name;
  }
  // The control: a plain view beside the other two, with no drawing of its own, takes the
  // ancestor's unmask as usual.
  EXPECT_EQ(result.at("plain").verdict, Verdict::inheritedUnmask);
  // One count per view, from the single evaluation in walk(). decision() and disposition() work
  // from that evaluation and add none. The text line is counted as UIView because that is its
  // registered class.
  EXPECT_EQ(telemetry_.counter(Metric::maskFailClosed, {{"class", "PolicyTestCanvas"}}), 1);
  EXPECT_EQ(telemetry_.counter(Metric::maskFailClosed, {{"class", "UIView"}}), 1);
  EXPECT_TRUE(find(root, "host")->overridesDrawContent());
  EXPECT_FALSE(find(root, "plain")->overridesDrawContent());
}

// A host's C++ subclass of a platform class, under the platform class's name, drawing of its own.
template <class Base>
struct HostDrawn : Base {
  // Forwards the frame alone, so it fits any base that can be constructed from a Rect, which is
  // what the pairs below rely on.
  explicit HostDrawn(Rect frame) : Base(frame) {}
  void drawContent(platform::GraphicsContext& /*context*/, Rect /*bounds*/) const override {}
};

// The framework's containers draw nothing of their own; a host's subclass of one that overrides
// the drawing is self-drawn and fails closed whatever the levels and marks say, as a plain view's
// subclass is. Labels and image views keep their kind.
TEST_F(PolicyTest, AContainerSubclassWithItsOwnDrawingFailsClosedAndTheFrameworksContainersDoNot) {
  const Rect frame{{0, 0}, {100, 40}};
  struct Case {
    const char* className;
    std::shared_ptr<View> framework;
    std::shared_ptr<View> host;
  };
  // Builds the framework's view and the host's subclass of it with the same frame, so the added
  // override is the only difference between the two.
  const auto pair = [&]<class Base>(const char* className) {
    return Case{className, std::make_shared<Base>(frame), std::make_shared<HostDrawn<Base>>(frame)};
  };
  const Case containers[]{
      // Base appears in no parameter of the lambda and cannot be deduced, so the type has to be
      // passed through an explicit operator() call.
      pair.operator()<platform::StackView>("UIStackView"),
      pair.operator()<platform::ScrollView>("UIScrollView"),
      pair.operator()<platform::NavigationBar>("UINavigationBar"),
      pair.operator()<platform::TabBar>("UITabBar"),
      pair.operator()<platform::Toolbar>("UIToolbar"),
      pair.operator()<platform::ProgressView>("UIProgressView"),
      pair.operator()<platform::VisualEffectView>("UIVisualEffectView"),
  };
  const auto levels = {std::pair{TextPrivacy::allow, ImagePrivacy::allow},
                       std::pair{TextPrivacy::maskInputs, ImagePrivacy::maskNonBundled},
                       std::pair{TextPrivacy::maskAll, ImagePrivacy::maskAll}};
  for (const auto& [text, images] : levels) {
    effective_.text = text;
    effective_.images = images;
    for (const Case& c : containers) {
      EXPECT_FALSE(policy_.viewDrawsOwnContent(*c.framework)) << c.className;
      // Evaluated without a walk, so no class lists or server rules come into play. The levels
      // assigned above still take effect.
      const auto framework = policy_.evaluate(*c.framework, false, nullptr);
      EXPECT_EQ(framework.verdict, Verdict::privacyLevels) << c.className;
      // Shown even at maskAll for both levels: a container with no drawing of its own is not
      // covered as a whole.
      EXPECT_EQ(policy_.decision(framework, *c.framework), VernaloMaskDecision::show)
          << c.className;

      // The host view gets its own unmask mark and, in the evaluate() call below, an unmasked
      // ancestor as well. Failing closed has to beat both.
      c.host->setScreenRecordingUnmask(true);
      EXPECT_TRUE(policy_.viewDrawsOwnContent(*c.host)) << c.className;
      const auto host = policy_.evaluate(*c.host, true, nullptr);
      EXPECT_EQ(host.verdict, Verdict::failClosed) << c.className;
      EXPECT_EQ(policy_.decision(host, *c.host), VernaloMaskDecision::mask) << c.className;
    }
  }
  for (const Case& c : containers) {
    // Three level pairs give three evaluations of the host view. The framework view has the same
    // class name, so a count above 3 would mean that it was failing closed too.
    EXPECT_EQ(telemetry_.counter(Metric::maskFailClosed, {{"class", c.className}}), 3)
        << c.className;
  }

  effective_.text = TextPrivacy::allow;
  effective_.images = ImagePrivacy::allow;
  const auto label = std::make_shared<HostDrawn<platform::Label>>(frame);
  const auto image = std::make_shared<HostDrawn<platform::ImageView>>(frame);
  // A default evaluation has no mask flag set. An override that failed closed would differ from it
  // in its verdict.
  EXPECT_EQ(policy_.evaluate(*label, false, nullptr), VernaloMaskEvaluation{});
  EXPECT_EQ(policy_.evaluate(*image, false, nullptr), VernaloMaskEvaluation{});
  effective_.text = TextPrivacy::maskAll;
  EXPECT_TRUE(policy_.evaluate(*label, false, nullptr).masksScreenshot);
  // Only the text level was raised, so the label is masked and the image view, still under allow
  // for images, is not.
  EXPECT_FALSE(policy_.evaluate(*image, false, nullptr).masksScreenshot);
}

// MKMapView is recognised by its own name, HostPad only through its superclass HostSignatureBox.
// Both stay masked under the unmasked root, while the plain view beside them is shown.
TEST_F(PolicyTest, MaskedSurfacesByTheirClassChain) {
  auto root = tree("c(map:MKMapView pad:HostPad plain)", makeKind);
  root->setScreenRecordingUnmask(true);
  const auto result = walk(root);
  EXPECT_EQ(result.at("map").verdict, Verdict::alwaysMasked);
  EXPECT_EQ(result.at("pad").verdict, Verdict::alwaysMasked);
  EXPECT_FALSE(result.at("map").isWebView);
  EXPECT_EQ(result.at("plain").verdict, Verdict::inheritedUnmask);
}

// Layers are judged without a view. The second argument of decision() says whether an unmask is in
// force above the layer, and what it can achieve depends on the kind of layer.
TEST_F(PolicyTest, StandaloneLayers) {
  auto& registry = ClassRegistry::shared();
  effective_.text = TextPrivacy::maskAll;
  effective_.images = ImagePrivacy::maskAll;
  auto metal = std::make_shared<platform::Layer>(registry.lookup("CAMetalLayer"));
  // Stays masked although an unmask is in force, unlike the drawing layer below, which gives way
  // to it.
  EXPECT_EQ(policy_.decision(*metal, true), VernaloMaskDecision::mask);
  auto drawing = std::make_shared<platform::Layer>(registry.lookup("SwiftUI.CGDrawingLayer"));
  EXPECT_EQ(policy_.decision(*drawing, false), VernaloMaskDecision::mask);
  EXPECT_EQ(policy_.decision(*drawing, true), VernaloMaskDecision::show);
  // The layer's own mark works like an unmask from above: the flag is false in the next call and
  // the result is still show.
  setLayerScreenRecordingUnmask(*drawing, true);
  EXPECT_EQ(policy_.decision(*drawing, false), VernaloMaskDecision::show);
  auto text = platform::TextLayer::make();
  EXPECT_EQ(policy_.decision(*text, false), VernaloMaskDecision::mask);
  auto empty = platform::Layer::make();
  // An empty layer is shown under maskAll, since it has no contents to hide.
  EXPECT_EQ(policy_.decision(*empty, false), VernaloMaskDecision::show);
  auto unknown = std::make_shared<platform::Layer>(registry.lookup("SwiftUI.PlatformLayer"));
  unknown->setContents(std::make_shared<const platform::Image>(
      platform::Image::filled({2, 2}, 1, platform::Color::rgba(0, 0, 0, 1))));
  // The same kind of plain class, but with contents the policy cannot identify, so it fails closed
  // even under an unmask. The counter names it without the "SwiftUI." prefix.
  EXPECT_EQ(policy_.decision(*unknown, true), VernaloMaskDecision::mask);
  EXPECT_EQ(telemetry_.counter(Metric::maskFailClosed, {{"class", "PlatformLayer"}}), 1);
}

// What a host's own drawing may show is not known: masked wherever its view's text or images
// are, under any image level but allow (no bundled image), and never where an unmask holds. A
// platform class's drawing as such is masked only with its view. An image a layer of no view
// paints follows the image level and the layer's unmasks.
TEST_F(PolicyTest, AHostsOwnDrawingAndAPaintedImageByTheLevels) {
  using Kind = platform::DrawnRunKind;
  auto imageView =
      platform::ImageView::make(Rect{{0, 0}, {10, 10}}, platform::Image::systemSymbol("star"));
  auto plain = View::make(Rect{{0, 0}, {10, 10}});
  struct Case {
    const char* what;
    TextPrivacy text;
    ImagePrivacy images;
    bool unmaskActive;
    bool hostDrawingMasked;  // for the image view and the plain view alike
  };
  // In the maskNonBundled row the image view shows a symbol, which that level permits, yet the
  // host's drawing is masked: a drawing cannot be shown to be a bundled image. maskInputs leaves
  // the drawing visible, as it does a label.
  const Case cases[]{
      {"text MaskAll", TextPrivacy::maskAll, ImagePrivacy::allow, false, true},
      {"images MaskAll", TextPrivacy::allow, ImagePrivacy::maskAll, false, true},
      {"images MaskNonBundled (a symbol in the image view)", TextPrivacy::allow,
       ImagePrivacy::maskNonBundled, false, true},
      {"inputs only", TextPrivacy::maskInputs, ImagePrivacy::allow, false, false},
      {"Allow", TextPrivacy::allow, ImagePrivacy::allow, false, false},
      {"MaskAll under an unmasked ancestor", TextPrivacy::maskAll, ImagePrivacy::maskAll, true,
       false},
  };
  for (const Case& c : cases) {
    effective_.text = c.text;
    effective_.images = c.images;
    // The cast gives both list elements the type View*, without which the braced list would have
    // no common type.
    for (const View* view : {static_cast<View*>(imageView.get()), plain.get()}) {
      const VernaloMaskEvaluation evaluation = policy_.evaluate(*view, c.unmaskActive, nullptr);
      EXPECT_EQ(policy_.masksRun(evaluation, Kind::hostDrawing, false), c.hostDrawingMasked)
          << c.what;
      EXPECT_FALSE(policy_.masksRun(evaluation, Kind::platformDrawing, false)) << c.what;
    }
    auto layer = platform::Layer::make();
    // The text level plays no part for an image in a layer: the "text MaskAll" row has images at
    // allow and so expects false here.
    const bool imageMasked = c.images != ImagePrivacy::allow && !c.unmaskActive;
    EXPECT_EQ(policy_.masksLayerRun(*layer, c.unmaskActive, Kind::image), imageMasked) << c.what;
    EXPECT_FALSE(policy_.masksLayerRun(*layer, c.unmaskActive, Kind::platformDrawing)) << c.what;
    setLayerScreenRecordingUnmask(*layer, true);
    // Passes false for the ancestor's unmask, so the layer's own mark set just above is the only
    // thing that can show the image.
    EXPECT_FALSE(policy_.masksLayerRun(*layer, false, Kind::image)) << c.what;
  }
}

// Each image a view paints is judged by the image level: under MaskNonBundled an image view
// showing a symbol keeps the symbol while a photo it paints besides (its layer's contents, a
// pattern colour) is masked; a plain container masks the photo and nothing shows under an
// unmasked ancestor.
TEST_F(PolicyTest, EachImageAViewPaintsIsJudgedByTheImageLevel) {
  using Kind = platform::DrawnRunKind;
  auto symbolView =
      platform::ImageView::make(Rect{{0, 0}, {10, 10}}, platform::Image::systemSymbol("star"));
  auto photoView = makeKind("photo", Rect{{0, 0}, {10, 10}});
  auto plain = View::make(Rect{{0, 0}, {10, 10}});
  struct Case {
    const char* what;
    ImagePrivacy images;
    bool unmaskActive;
    bool symbolMasked;  // a symbol image run, of each view
    bool photoMasked;   // any other image run, of each view
  };
  // The two results differ only under maskNonBundled, where the symbol is kept and the photo
  // masked. The other rows treat both images alike.
  const Case cases[]{
      {"MaskNonBundled", ImagePrivacy::maskNonBundled, false, false, true},
      {"MaskAll", ImagePrivacy::maskAll, false, true, true},
      {"Allow", ImagePrivacy::allow, false, false, false},
      {"MaskAll under an unmasked ancestor", ImagePrivacy::maskAll, true, false, false},
  };
  effective_.text = TextPrivacy::allow;
  for (const Case& c : cases) {
    effective_.images = c.images;
    for (const View* view : {static_cast<View*>(symbolView.get()), plain.get()}) {
      const VernaloMaskEvaluation evaluation = policy_.evaluate(*view, c.unmaskActive, nullptr);
      // The third argument says whether the run's image is a symbol. One evaluation of the view
      // answers for both images, so the choice is made per run and not per view.
      EXPECT_EQ(policy_.masksRun(evaluation, Kind::image, true), c.symbolMasked) << c.what;
      EXPECT_EQ(policy_.masksRun(evaluation, Kind::image, false), c.photoMasked) << c.what;
    }
    // The symbol image view itself is not masked as a whole by MaskNonBundled; the photo view is.
    const VernaloMaskEvaluation symbol = policy_.evaluate(*symbolView, c.unmaskActive, nullptr);
    const VernaloMaskEvaluation photo = policy_.evaluate(*photoView, c.unmaskActive, nullptr);
    EXPECT_EQ(symbol.masksScreenshot, c.symbolMasked) << c.what;
    EXPECT_EQ(photo.masksScreenshot, c.photoMasked) << c.what;
  }
}

TEST_F(PolicyTest, WildcardClassNamesMatchThroughTheChain) {
  struct Case {
    std::vector<std::string> mask;
    const char* tree;
    std::vector<std::string> maskedNames;
  };
  // "UI*" also catches ABB, whose own name does not fit, through its superclass. "AB*B" marks b
  // alone, because neither AB nor the names above it in the chain match.
  const Case cases[]{
      {{"*"}, "c(a:label b)", {"c", "a", "b"}},
      {{"UI*"}, "c(a:label b:ABB)", {"c", "a", "b"}},
      {{"AB*B"}, "c(a:AB b:ABB)", {"b"}},
  };
  for (const auto& c : cases) {
    effective_ = {};
    // With both levels at allow, the class list is the only source of masking in these trees.
    effective_.text = TextPrivacy::allow;
    effective_.images = ImagePrivacy::allow;
    effective_.maskViewClasses = c.mask;
    auto root = tree(c.tree, makeKind);
    std::vector<std::string> masked;
    for (const auto& [name, evaluation] : walk(root)) {
      if (evaluation.verdict == Verdict::maskClass) masked.push_back(name);
    }
    std::vector<std::string> expected = c.maskedNames;
    // walk() returns a map ordered by name, so the names found are already sorted and the expected
    // ones have to be brought into the same order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(masked, expected) << c.tree;
  }
}

TEST_F(PolicyTest, UnresolvedClassNamesAreReportedOncePerListChange) {
  // Opens the log at its most detailed level for this test, so that the messages counted below are
  // not filtered out before the capture sees them.
  testing::LoggerLevels levels(LogLevel::verbose);
  testing::LogCapture log;
  const auto degraded = [&] {
    return telemetry_.counter(Metric::degraded, {{"reason", "mask_class_unresolved"}});
  };
  effective_.maskViewClasses = {"NoSuchMaskedClass", "UILabel"};
  effective_.unmaskViewClasses = {"NoSuchShownClass"};
  auto root = tree("c(a:label)", makeKind);
  for (int pass = 0; pass < 3; ++pass) walk(root);
  // Three walks but two counts: one for each unresolved name, from the first walk. UILabel
  // resolves and adds nothing.
  EXPECT_EQ(degraded(), 2);
  EXPECT_EQ(log.count("Screen recording: masking class \"NoSuchMaskedClass\" resolves to no class; "
                      "the rule is not matching anything (REQ-SHR-MSK-007a clause 3)"),
            1);
  EXPECT_EQ(log.count("\"NoSuchShownClass\" resolves to no class"), 1);
  // Order counts as a change, so the lists are resolved anew. Both names are reported again,
  // including the one on the untouched unmask list, which makes 2 + 2 = 4.
  effective_.maskViewClasses = {"UILabel", "NoSuchMaskedClass"};  // reordered
  walk(root);
  EXPECT_EQ(degraded(), 4);
}

// A host class is registered when its first view is made, which may be long after the settings
// that mask it arrived: the name is looked up again until it resolves, and reported only once.
TEST_F(PolicyTest, AMaskClassRegisteredAfterTheSettingsMasksItsViewsOnceItExists) {
  testing::LoggerLevels levels(LogLevel::verbose);
  testing::LogCapture log;
  effective_.text = TextPrivacy::allow;
  effective_.maskViewClasses = {"PolicyTestLateLoyaltyCard"};
  // Two walks while the name is still unknown: the first reports it, the second looks it up again
  // without a new report.
  walk(tree("c(a:label)", makeKind));
  walk(tree("c(a:label)", makeKind));
  // The settings are not touched from here on, so the next walk can only find the class by
  // retrying the unresolved name.
  ClassRegistry::shared().define("PolicyTestLateLoyaltyCard", ClassRegistry::kView);
  const auto result = walk(tree("c(card:PolicyTestLateLoyaltyCard a:label)", makeKind));
  EXPECT_EQ(result.at("card").verdict, Verdict::maskClass);
  EXPECT_EQ(result.at("a").verdict, Verdict::privacyLevels);
  EXPECT_EQ(telemetry_.counter(Metric::degraded, {{"reason", "mask_class_unresolved"}}), 1);
  EXPECT_EQ(log.count("\"PolicyTestLateLoyaltyCard\" resolves to no class"), 1);
}

TEST_F(PolicyTest, ServerTagStarMasksViewsWithAnIdentifierOnTheirScreen) {
  effective_.text = TextPrivacy::allow;
  effective_.images = ImagePrivacy::allow;
  effective_.maskTags = {"*"};
  auto root = tree("c(a b)", makeKind);
  // Without an identifier the view has no tag for "*" to match. Its result moves to the key "?",
  // and find() could no longer reach it as "b".
  find(root, "b")->setAccessibilityIdentifier(std::nullopt);
  auto result = walk(root);
  EXPECT_EQ(result.at("a").verdict, Verdict::remoteMask);
  EXPECT_EQ(result.at("?").verdict, Verdict::privacyLevels);

  // The star is taken away, so that only the rule limited to the Checkout screen can mask the
  // view.
  effective_.maskTags = {};
  effective_.rules = {Rule{Rule::Action::mask, Rule::Target::tag, Rule::Match::equals, "a",
                           std::vector<std::string>{"Checkout"}}};
  EXPECT_EQ(walk(root, {"Checkout", std::nullopt}).at("a").verdict, Verdict::remoteMask);
  // A match on either of the screen's two names is enough: here the first is Home and the second
  // Checkout. With no name at all, as in the next check, a rule limited to a screen does not
  // apply.
  EXPECT_EQ(walk(root, {"Home", "Checkout"}).at("a").verdict, Verdict::remoteMask);
  EXPECT_EQ(walk(root, {}).at("a").verdict, Verdict::privacyLevels);
  // Without a scope (wireframe, touch probe) no server rule is read.
  EXPECT_EQ(policy_.evaluate(*find(root, "a"), false, nullptr).verdict, Verdict::privacyLevels);
}

TEST_F(PolicyTest, ClassTestsRunOncePerClassAndTypeAndListsResolveOnlyWhenChanged) {
  effective_.text = TextPrivacy::allow;
  auto root = tree("c(a b d(e f:label g:label) h:textline i:textline)", makeKind);
  // The tree holds nine views, seven under the class UIView and two labels. Three passes make 27
  // evaluations, against which the small counts below have to be read.
  for (int pass = 0; pass < 3; ++pass) {
    for (const auto& [name, evaluation] : walk(root)) {
      (void)name;
      (void)evaluation;
    }
    policy_.isSwiftUIOriginView(*root);
  }
  const auto& computed = policy_.memoComputations();
  EXPECT_EQ(computed.surfaceKind, 2);  // UIView, UILabel
  EXPECT_LE(computed.swiftUIOrigin, 2);
  EXPECT_EQ(computed.drawing, 3);  // the class "UIView", then View and TextLine
  // Keeps a share in the old rules for the rest of the test. Were they freed, new rules might land
  // at the same address and the last comparison could fail by chance.
  const auto before = policy_.remoteRules();
  walk(root);
  // An unchanged list must yield the very same object, which shows that the rules were not
  // rebuilt.
  EXPECT_EQ(policy_.remoteRules().get(), before.get());
  effective_.maskTags = {"x"};
  walk(root);
  EXPECT_NE(policy_.remoteRules().get(), before.get());
}

}  // namespace
}  // namespace vernalo
