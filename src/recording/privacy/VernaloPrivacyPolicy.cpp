/*
 * Judges what a screen recording may show of each view and layer. For a view, contentKind sorts it
 * into a kind from its class, its input traits and its drawing, and evaluate combines that kind
 * with tags, class rules, remote rules and the privacy levels into one evaluation, which decision,
 * disposition and masksRun then read for the screenshot, the node tree and single drawn runs.
 * Layers take a shorter path through their own decision and masksLayerRun. Settings are fetched
 * anew through effective_, while facts about classes and C++ types are computed once and kept in
 * tables, so those must not depend on an instance's changing state.
 */
#include "recording/privacy/VernaloPrivacyPolicy.hpp"

#include <algorithm>

#include <array>
#include <cctype>
#include <source_location>
#include <string_view>
#include <typeinfo>

#include "core/log/SdkLogger.hpp"
#include "platform/ui/PlatformContainerTypes.hpp"
#include "platform/ui/ViewDrawingOverride.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/PlatformClasses.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "recording/privacy/VernaloScreenRecordingTags.hpp"
#include "recording/privacy/VernaloSwiftUIHeuristics.hpp"

namespace vernalo {
namespace {

using platform::ClassInfo;
using platform::ControlClassNames;

// Whether `layer` has an image to show: its model's, or the one of its last commit, which the
// screen draws until the next commit.
bool showsContents(const platform::Layer& layer) {
  if (layer.contents()) return true;
  const auto& shown = layer.presentation();
  return shown && shown->contents;
}
using Verdict = VernaloMaskEvaluation::Verdict;
using TextPrivacy = VernaloScreenRecordingTextPrivacy;
using ImagePrivacy = VernaloScreenRecordingImagePrivacy;

// The web view must stay first: computeSurfaceKind tests index 0 on its own to answer webView, and
// a match on any other entry answers maskedSurface. Entries are matched case-sensitively as parts
// of a class name.
constexpr std::array<std::string_view, 4> kAlwaysMaskedClassNameFragments{
    "WKWebView", "_UIRemoteView", "MKMapView", "PKCanvasView"};
// Entries must be lower case, because computeSurfaceKind lowers the class name before it searches:
// "SignaturePad" is found as "signaturepad", but an entry with a capital would never match.
constexpr std::array<std::string_view, 3> kDrawingSurfaceNameFragments{"signature", "scribble",
                                                                       "handwriting"};
constexpr std::array<std::string_view, 5> kAlwaysMaskedLayerNameFragments{
    "AVPlayerLayer", "AVCaptureVideoPreviewLayer", "AVSampleBufferDisplayLayer", "CAMetalLayer",
    "CAEAGLLayer"};
// The closing dot matters: without it an identifier such as "com.applesauce.shop" would count as
// the framework's.
constexpr std::string_view kFrameworkBundlePrefix = "com.apple.";
constexpr std::string_view kPresentationShadowClassName = "_UIShadowView";

// Must hold every class of kInputClasses as well: classContentKind tests this list first and only
// then asks whether the class is an input, so a class listed only there would get neither kind.
constexpr std::array<std::string_view, 9> kTextOrInputClasses{ControlClassNames::kLabel,
                                                              ControlClassNames::kTextField,
                                                              ControlClassNames::kTextView,
                                                              ControlClassNames::kButton,
                                                              ControlClassNames::kSegmentedControl,
                                                              ControlClassNames::kSwitch,
                                                              ControlClassNames::kSlider,
                                                              ControlClassNames::kDatePicker,
                                                              ControlClassNames::kPickerView};
constexpr std::array<std::string_view, 6> kInputClasses{
    ControlClassNames::kTextField, ControlClassNames::kTextView,   ControlClassNames::kSwitch,
    ControlClassNames::kSlider,    ControlClassNames::kDatePicker, ControlClassNames::kPickerView};
// Platform containers that never draw content of their own.
constexpr std::array<std::string_view, 9> kContainerClasses{
    platform::ClassRegistry::kWindow,    ControlClassNames::kStackView,
    ControlClassNames::kScrollView,      ControlClassNames::kNavigationBar,
    ControlClassNames::kTabBar,          ControlClassNames::kToolbar,
    ControlClassNames::kProgressView,    ControlClassNames::kActivityIndicatorView,
    ControlClassNames::kVisualEffectView};

bool contains(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

// Subclasses count as well as the named classes themselves, so a host's own label or text field is
// found here.
template <std::size_t N>
bool isKindOfAny(const ClassInfo& cls, const std::array<std::string_view, N>& names) {
  for (auto name : names) {
    if (cls.isKindOf(name)) return true;
  }
  return false;
}

std::string lowerCased(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Remembers a false answer as well as a true one, so compute runs once per key for the life of the
// table. Use it only for answers that follow from the key alone; anything that can change on one
// view would be frozen at its first value.
template <class Table, class Key, class Compute>
bool memo(Table& table, const Key& key, Compute&& compute) {
  if (auto found = table.find(key); found != table.end()) return found->second;
  const bool answer = compute();
  table.emplace(key, answer);
  return answer;
}

// Sets masksNode too, so a caller that wants something other than a placeholder in the node tree
// depends on disposition testing its verdict or web view flag first.
VernaloMaskEvaluation masksAll(Verdict verdict) {
  VernaloMaskEvaluation evaluation;
  evaluation.verdict = verdict;
  evaluation.masksScreenshot = true;
  evaluation.masksNode = true;
  evaluation.masksText = true;
  evaluation.masksInputValues = true;
  evaluation.masksImages = true;
  evaluation.masksNonSymbolImages = true;
  return evaluation;
}

// Besides the verdict only unmasksDescendants is set; the mask flags keep their defaults.
VernaloMaskEvaluation unmasks(Verdict verdict) {
  VernaloMaskEvaluation evaluation;
  evaluation.verdict = verdict;
  evaluation.unmasksDescendants = true;
  return evaluation;
}

}  // namespace

// isSensitiveInput looks a field's declared content type up here by exact match, so a type that is
// not listed makes a field sensitive only if its entry is secure.
const std::set<std::string, std::less<>>& VernaloPrivacyPolicy::sensitiveContentTypes() {
  using T = platform::TextContentType;
  // Never destroyed: a capture pass may judge views while the process exits.
  static const auto* const types = new std::set<std::string, std::less<>>{T::kPassword,
                                                                          T::kOneTimeCode,
                                                                          T::kCreditCardNumber,
                                                                          T::kTelephoneNumber,
                                                                          T::kEmailAddress,
                                                                          T::kUsername,
                                                                          T::kURL,
                                                                          T::kName,
                                                                          T::kGivenName,
                                                                          T::kFamilyName,
                                                                          T::kMiddleName,
                                                                          T::kNamePrefix,
                                                                          T::kNameSuffix,
                                                                          T::kNickname,
                                                                          T::kOrganizationName,
                                                                          T::kFullStreetAddress,
                                                                          T::kStreetAddressLine1,
                                                                          T::kStreetAddressLine2,
                                                                          T::kAddressCity,
                                                                          T::kAddressState,
                                                                          T::kAddressCityAndState,
                                                                          T::kPostalCode,
                                                                          T::kLocation,
                                                                          T::kNewPassword,
                                                                          "cc-exp",
                                                                          "cc-exp-month",
                                                                          "cc-exp-year",
                                                                          "cc-csc",
                                                                          "cc-name",
                                                                          "cc-given-name",
                                                                          "cc-additional-name",
                                                                          "cc-family-name",
                                                                          "cc-type",
                                                                          "bday",
                                                                          "bday-day",
                                                                          "bday-month",
                                                                          "bday-year",
                                                                          "esim-eid",
                                                                          "esim-imei"};
  return *types;
}

// The settings come as a callable rather than a snapshot, which lets a change by the host reach
// the next judgement.
VernaloPrivacyPolicy::VernaloPrivacyPolicy(Effective effective,
                                           VernaloScreenRecordingTelemetry& telemetry)
    : effective_(std::move(effective)), telemetry_(telemetry) {}

// Brings the compiled remote rules and the resolved class rules up to date with the settings.
// Resolution is repeated when either list of names changed or when a name that had no class now
// has one; otherwise the stored rules stay.
void VernaloPrivacyPolicy::refreshClassRulesIfNeeded() {
  const VernaloEffectivePrivacy e = effective_();
  // Comes before the early return below, which looks at the class names only and would otherwise
  // leave changed remote rules unapplied.
  refreshRemoteRulesIfNeeded(e);
  const bool sameNames = classRules_ && e.maskViewClasses == appliedMaskClassNames_ &&
                         e.unmaskViewClasses == appliedUnmaskClassNames_;
  // A host class is registered when its first view is made, which may come after the settings
  // that name it: a name still unresolved is looked up again on every walk until it resolves.
  if (sameNames && std::ranges::none_of(classRules_->unresolved, [](const std::string& name) {
        return platform::ClassRegistry::shared().lookup(name) != nullptr;
      }))
    return;
  std::vector<std::string> reported;
  // With lists A and B both unresolved, a later registration of A leads here with the same names:
  // B is still unresolved but already in reported, so it is not logged again. After a change of
  // either list reported stays empty and each unresolved name is reported afresh.
  if (sameNames) reported = classRules_->unresolved;
  appliedMaskClassNames_ = e.maskViewClasses;
  appliedUnmaskClassNames_ = e.unmaskViewClasses;
  classRules_ = VernaloMaskClassRules::resolve(e.maskViewClasses, e.unmaskViewClasses);
  for (const auto& name : classRules_->unresolved) {
    // Reported once per list: a name that stays unresolved across a new lookup is not again.
    if (std::ranges::find(reported, name) != reported.end()) continue;
    telemetry_.count(VernaloScreenRecordingTelemetry::Metric::degraded,
                     {{"reason", "mask_class_unresolved"}});
    // A class name is the host's code, not personal data. No source position: the line is the
    // same wherever the resolution was asked for.
    lr.info(
        [&] {
          return "Screen recording: masking class \"" + name +
                 "\" resolves to no class; the rule is not matching anything (REQ-SHR-MSK-007a "
                 "clause 3)";
        },
        std::source_location{});
  }
}

// Recompiles only when the tags or rules differ from those last applied, compared by value.
void VernaloPrivacyPolicy::refreshRemoteRulesIfNeeded(const VernaloEffectivePrivacy& e) {
  if (remoteRules_ && e.maskTags == appliedMaskTags_ && e.unmaskTags == appliedUnmaskTags_ &&
      e.rules == appliedRules_)
    return;
  appliedMaskTags_ = e.maskTags;
  appliedUnmaskTags_ = e.unmaskTags;
  appliedRules_ = e.rules;
  // A new constant object replaces the old one instead of altering it, so whoever still shares the
  // earlier pointer goes on reading a consistent set of rules.
  remoteRules_ = std::make_shared<const VernaloRemoteMaskRules>(
      VernaloRemoteMaskRules::compile(e.maskTags, e.unmaskTags, e.rules));
}

// The first rule that applies decides. Fixed surfaces and self-drawn views come first, then
// sensitive inputs, then explicit tags, class and remote rules, an unmask inherited from above,
// and last the privacy levels. Moving a step changes which setting wins.
VernaloMaskEvaluation VernaloPrivacyPolicy::evaluate(const platform::View& view, bool unmaskActive,
                                                     const VernaloRemoteRuleScope* remote) {
  const ContentKind kind = contentKind(view);
  // Only a missing rule set is resolved here. Once there is one, a change in the named classes has
  // to arrive through a call of refreshClassRulesIfNeeded.
  if (!classRules_) refreshClassRulesIfNeeded();
  // Never destroyed, as the tables this policy reads: passes may run while the process exits.
  static const auto* const kEmpty = new VernaloMaskClassRules(VernaloMaskClassRules::empty());
  const VernaloMaskClassRules& rules = classRules_ ? *classRules_ : *kEmpty;

  // These kinds are answered before any tag or rule is read and without regard to unmaskActive, so
  // no unmask setting can reveal a web view, a masked surface or a view that draws itself.
  switch (kind) {
    case ContentKind::webView: {
      auto evaluation = masksAll(Verdict::alwaysMasked);
      evaluation.isWebView = true;
      return evaluation;
    }
    case ContentKind::maskedSurface:
      return masksAll(Verdict::alwaysMasked);
    case ContentKind::selfDrawn:
      return masksAll(Verdict::failClosed);
    default:
      break;
  }

  const bool maskClass = rules.matchesMask(view.classInfo());
  const bool unmaskClass = rules.matchesUnmask(view.classInfo());
  const VernaloScreenRecordingTags tags = screenRecordingTags(view);

  // A sensitive field keeps its screenshot and input value masked whatever the settings say. Tags
  // and class rules can still turn its node into a placeholder or relax the rest: a password field
  // under an unmasked parent gets masksText false, yet masksInputValues stays true.
  if (kind == ContentKind::sensitiveInput) {
    const Levels e = levels();
    VernaloMaskEvaluation evaluation;
    evaluation.verdict = Verdict::alwaysMasked;
    evaluation.masksScreenshot = true;
    evaluation.masksInputValues = true;
    // An unmask tag on the field outweighs a mask class, but not a mask tag.
    evaluation.masksNode = tags.mask || (maskClass && !tags.unmask);
    evaluation.unmasksDescendants = tags.unmask || (unmaskClass && !maskClass);
    const bool relaxed = unmaskActive || evaluation.unmasksDescendants;
    evaluation.masksText = e.text == TextPrivacy::maskAll && !relaxed;
    evaluation.masksImages = e.images != ImagePrivacy::allow && !relaxed;
    evaluation.masksNonSymbolImages = evaluation.masksImages;
    return evaluation;
  }

  bool remoteMask = false;
  bool remoteUnmask = false;
  // Left until the fixed kinds and sensitive inputs have returned, as those verdicts do not use
  // remote rules. The element is described once and tested against both lists for the same screen.
  if (remote && remote->rules) {
    const VernaloMaskElement element = remote->rules->element(view);
    remoteMask = remote->rules->masks(element, remote->screen);
    remoteUnmask = remote->rules->unmasks(element, remote->screen);
  }
  // Within one source mask beats unmask, and tags beat everything below them. Both masking rules
  // are tested before either unmasking rule, so a view named by a host's unmask class and also by
  // a remote mask is masked, while an unmask tag on the same view would show it.
  if (tags.mask) return masksAll(Verdict::maskTag);
  if (tags.unmask) return unmasks(Verdict::unmaskTag);
  if (maskClass) return masksAll(Verdict::maskClass);
  if (remoteMask) return masksAll(Verdict::remoteMask);
  if (unmaskClass) return unmasks(Verdict::unmaskClass);
  if (remoteUnmask) return unmasks(Verdict::remoteUnmask);
  // Reached only when nothing names the view itself, so a mask tag, mask class or remote mask
  // still hides a view inside an unmasked parent.
  if (unmaskActive) return VernaloMaskEvaluation{.verdict = Verdict::inheritedUnmask};

  const Levels e = levels();
  const bool textMasked = e.text == TextPrivacy::maskAll;
  // At a text level that is neither maskAll nor allow, a label is shown while the value of a text
  // field is masked.
  const bool inputsMasked = e.text != TextPrivacy::allow;
  bool imagesMasked = e.images == ImagePrivacy::maskAll;
  if (e.images == ImagePrivacy::maskNonBundled) {
    const auto* imageView = dynamic_cast<const platform::ImageView*>(&view);
    // At this level only an image view holding a symbol image is let through. An image view
    // without an image, and any view that is not a platform::ImageView, counts as masked.
    imagesMasked = !(imageView && imageView->image() && imageView->image()->isSymbolImage());
  }
  VernaloMaskEvaluation evaluation;
  evaluation.verdict = Verdict::privacyLevels;
  evaluation.masksText = textMasked;
  evaluation.masksInputValues = inputsMasked;
  // A presentation shadow is exempt from the image flags at every level; isPresentationShadow
  // grants that kind to framework classes only.
  evaluation.masksImages = imagesMasked && kind != ContentKind::presentationShadow;
  // Whatever the view's own image, any other image it paints is masked at either masking level.
  evaluation.masksNonSymbolImages =
      e.images != ImagePrivacy::allow && kind != ContentKind::presentationShadow;
  // The whole view is hidden only when its own kind is masked. A container of kind other stays
  // visible here even though its text and image flags are set; those flags are for the runs it
  // draws.
  evaluation.masksScreenshot = (kind == ContentKind::text && textMasked) ||
                               (kind == ContentKind::input && inputsMasked) ||
                               (kind == ContentKind::image && imagesMasked);
  return evaluation;
}

VernaloMaskDecision VernaloPrivacyPolicy::decision(const VernaloMaskEvaluation& evaluation,
                                                   const platform::View& view) {
  // Counted here and not in evaluate, so an evaluation made only for the node tree adds nothing,
  // and each decision on the same view counts again.
  if (evaluation.verdict == Verdict::failClosed) countFailClosed(view.classInfo().unqualifiedName);
  return evaluation.masksScreenshot || evaluation.masksNode ? VernaloMaskDecision::mask
                                                            : VernaloMaskDecision::show;
}

// Judges a layer without a view's evaluation. A layer class that is always masked is tested first,
// so neither an inherited unmask nor the layer's own can reveal it.
VernaloMaskDecision VernaloPrivacyPolicy::decision(const platform::Layer& layer,
                                                   bool unmaskActive) {
  if (isAlwaysMaskedLayerClass(layer.classInfo())) return VernaloMaskDecision::mask;
  const VernaloEffectivePrivacy e = effective_();
  const bool relaxed = unmaskActive || layerScreenRecordingUnmask(layer);
  if (auto answer = swiftUIDecision(layer, relaxed, e)) return *answer;
  if (dynamic_cast<const platform::TextLayer*>(&layer) != nullptr) {
    // Stricter than for a label view: a text layer is hidden at every level but allow, where a
    // label is hidden at maskAll only.
    return e.text == TextPrivacy::allow || relaxed ? VernaloMaskDecision::show
                                                   : VernaloMaskDecision::mask;
  }
  // With no image to show there is nothing for the image level to hide.
  if (!showsContents(layer)) return VernaloMaskDecision::show;
  // Symbol images get no exception here: both masking levels hide the layer's image.
  return relaxed || e.images == ImagePrivacy::allow ? VernaloMaskDecision::show
                                                    : VernaloMaskDecision::mask;
}

VernaloNodeDisposition VernaloPrivacyPolicy::disposition(const VernaloMaskEvaluation& evaluation) {
  const VernaloContentRules rules{evaluation.masksText, evaluation.masksInputValues,
                                  evaluation.masksImages};
  // This test and the failClosed one must come before masksNode: both evaluations are built by
  // masksAll, which sets masksNode, so after it they would end as placeholders.
  if (evaluation.isWebView) return {VernaloNodeDisposition::Kind::webView, {}};
  // What a view the policy fails closed on draws itself is never recorded (a recorder describes
  // its kind, style and frame, never its own drawing), and its text, input values and images are
  // masked; what it holds is recorded by its own verdicts.
  if (evaluation.verdict == Verdict::failClosed)
    return {VernaloNodeDisposition::Kind::record, rules};
  if (evaluation.masksNode) return {VernaloNodeDisposition::Kind::placeholder, {}};
  return {VernaloNodeDisposition::Kind::record, rules};
}

// Decides on one piece of a view's drawing from the evaluation of the view that owns it, so part
// of a view can be masked while the rest is shown.
bool VernaloPrivacyPolicy::masksRun(const VernaloMaskEvaluation& owner, platform::DrawnRunKind kind,
                                    bool symbolImage) const {
  switch (kind) {
    case platform::DrawnRunKind::text:
      return owner.masksText;
    case platform::DrawnRunKind::inputText:
      return owner.masksInputValues || owner.masksText;
    case platform::DrawnRunKind::image:
      if (!symbolImage) return owner.masksNonSymbolImages || owner.masksImages;
      if (!owner.masksImages) return false;
      // At maskNonBundled a button has masksImages set because it is no image view, yet a symbol
      // it draws passes here while its other images are masked above. Under any other verdict,
      // such as a mask tag, the symbol is masked as well.
      return !(owner.verdict == Verdict::privacyLevels &&
               levels().images == ImagePrivacy::maskNonBundled);
    case platform::DrawnRunKind::hostDrawing:
      // The last condition covers owners whose masksImages is false although the level masks
      // images, such as an image view holding a symbol at maskNonBundled: what the host draws
      // there is still hidden.
      return owner.masksText || owner.masksImages ||
             (owner.verdict == Verdict::privacyLevels && levels().images != ImagePrivacy::allow);
    case platform::DrawnRunKind::platformDrawing:
    // A layer drawn apart from its place: masked with its owner as a whole, or by the layers it
    // is drawn inside.
    case platform::DrawnRunKind::layerApart:
      return false;
  }
  // A value outside the enumeration is masked rather than shown.
  return true;
}

// Starts from the layer's own decision and can only add masking to it.
bool VernaloPrivacyPolicy::masksLayerRun(const platform::Layer& layer, bool unmaskActive,
                                         platform::DrawnRunKind kind) {
  if (decision(layer, unmaskActive) == VernaloMaskDecision::mask) return true;
  if (kind != platform::DrawnRunKind::image) return false;
  // Needed because decision shows a layer that has no image of its own: an image run drawn in such
  // a layer is still masked unless an unmask applies or the level is allow.
  return !(unmaskActive || layerScreenRecordingUnmask(layer) ||
           levels().images == ImagePrivacy::allow);
}

// Tells whether a view paints something its class does not account for. In contentKind a yes makes
// the view selfDrawn, which evaluate masks as failClosed.
bool VernaloPrivacyPolicy::viewDrawsOwnContent(const platform::View& view) {
  const ClassInfo& cls = view.classInfo();
  if (isFrameworkContainer(cls)) {
    // A framework container draws nothing of its own. A host's subclass of one, whatever class it
    // registers under, draws what its drawing override draws and the image it gives its layer; one
    // that only lays out draws nothing either.
    if (drawsHostContent(view)) return true;
    return showsContents(*view.layer()) && !platform::isPlatformContainerType(view);
  }
  if (overridesDraw(view)) return true;
  if (!showsContents(*view.layer())) return false;
  // The image in an image view's layer is not taken as its own drawing; on any other class past
  // this point, such as a plain view given layer contents, it is.
  return !cls.isKindOf(ControlClassNames::kImageView);
}

bool VernaloPrivacyPolicy::isSwiftUIOriginView(const platform::View& view) {
  const ClassInfo& cls = view.classInfo();
  return memo(swiftUIOriginByClass_, &cls, [&] {
    // Incremented inside the lambda, so the figure counts computations and not calls; the other
    // counters work the same way.
    ++computations_.swiftUIOrigin;
    return VernaloSwiftUIHeuristics::isSwiftUIOrigin(cls.name);
  });
}

// The order settles views that fit several kinds. A password field is also an input class, so
// sensitivity is asked first; a label subclass with its own drawing is text and never reaches the
// drawing test, which is left for views that nothing else recognised.
VernaloPrivacyPolicy::ContentKind VernaloPrivacyPolicy::contentKind(const platform::View& view) {
  switch (surfaceKind(view)) {
    case SurfaceClassKind::webView:
      return ContentKind::webView;
    case SurfaceClassKind::maskedSurface:
      return ContentKind::maskedSurface;
    case SurfaceClassKind::ordinary:
      break;
  }
  if (isSensitiveInput(view)) return ContentKind::sensitiveInput;
  if (auto kind = classContentKind(view.classInfo())) return *kind;
  if (auto kind = swiftUIContentKind(view)) return *kind;
  return viewDrawsOwnContent(view) ? ContentKind::selfDrawn : ContentKind::other;
}

std::optional<VernaloPrivacyPolicy::ContentKind> VernaloPrivacyPolicy::classContentKind(
    const ClassInfo& cls) {
  // An empty answer is stored too, so a class without a kind is not searched again. That third
  // state is why memo, which holds only a bool, is not used.
  if (auto found = contentKindByClass_.find(&cls); found != contentKindByClass_.end())
    return found->second;
  std::optional<ContentKind> kind;
  if (isKindOfAny(cls, kTextOrInputClasses)) {
    kind = isKindOfAny(cls, kInputClasses) ? ContentKind::input : ContentKind::text;
  } else if (isPresentationShadow(cls)) {
    kind = ContentKind::presentationShadow;
  } else if (cls.isKindOf(ControlClassNames::kImageView)) {
    kind = ContentKind::image;
  }
  contentKindByClass_.emplace(&cls, kind);
  return kind;
}

VernaloPrivacyPolicy::Levels VernaloPrivacyPolicy::levels() const {
  // Read whole each time: the host may change the levels between any two evaluations.
  const VernaloEffectivePrivacy e = effective_();
  return {e.text, e.images};
}

// The answer is stored per class although it includes the class of the view's layer, so it relies
// on views of one class having layers of one class.
VernaloPrivacyPolicy::SurfaceClassKind VernaloPrivacyPolicy::surfaceKind(
    const platform::View& view) {
  const ClassKey key = &view.classInfo();
  if (auto found = surfaceKindByClass_.find(key); found != surfaceKindByClass_.end())
    return found->second;
  const SurfaceClassKind kind = computeSurfaceKind(view);
  surfaceKindByClass_.emplace(key, kind);
  return kind;
}

VernaloPrivacyPolicy::SurfaceClassKind VernaloPrivacyPolicy::computeSurfaceKind(
    const platform::View& view) {
  ++computations_.surfaceKind;
  // Walks from the view's own class up through its superclasses, so a host's subclass of a masked
  // surface is caught under whatever name it has. The nearest class with a matching name decides.
  for (const ClassInfo* cls = &view.classInfo(); cls != nullptr; cls = cls->superclass.get()) {
    if (contains(cls->name, kAlwaysMaskedClassNameFragments[0])) return SurfaceClassKind::webView;
    for (auto fragment : kAlwaysMaskedClassNameFragments) {
      if (contains(cls->name, fragment)) return SurfaceClassKind::maskedSurface;
    }
    const std::string lower = lowerCased(cls->name);
    for (auto fragment : kDrawingSurfaceNameFragments) {
      if (contains(lower, fragment)) return SurfaceClassKind::maskedSurface;
    }
  }
  // Catches a view with an unremarkable name whose backing layer is an always-masked one, for
  // example a video player layer.
  return isAlwaysMaskedLayerClass(view.layer()->classInfo()) ? SurfaceClassKind::maskedSurface
                                                             : SurfaceClassKind::ordinary;
}

bool VernaloPrivacyPolicy::isSensitiveInput(const platform::View& view) {
  // Most views take no text input: the failing cross-cast walks the whole class graph, so its
  // answer is remembered per type and only types that do take input are cast.
  if (!takesTextInputTraits(view)) return false;
  const auto* traits = dynamic_cast<const platform::TextInputTraits*>(&view);
  if (traits == nullptr) return false;
  // Both properties belong to the instance and can change while it is on screen, so they are read
  // each time; only the type test above is remembered.
  if (traits->isSecureTextEntry()) return true;
  const auto& type = traits->textContentType();
  return type && sensitiveContentTypes().contains(*type);
}

bool VernaloPrivacyPolicy::takesTextInputTraits(const platform::View& view) {
  // Keyed by the C++ type, not the registered class, because the cast depends on that type and
  // different types may be registered under one class.
  return memo(textInputTraitsByType_, &typeid(view),
              [&] { return dynamic_cast<const platform::TextInputTraits*>(&view) != nullptr; });
}

// Needs both conditions: a host's stack view subclass registered with the host's own bundle is a
// kind of container but not a framework class, so viewDrawsOwnContent checks its drawing override
// like that of any other view.
bool VernaloPrivacyPolicy::isFrameworkContainer(const ClassInfo& cls) {
  return memo(frameworkContainerByClass_, &cls,
              [&] { return isKindOfAny(cls, kContainerClasses) && isFrameworkClass(cls); });
}

bool VernaloPrivacyPolicy::isPresentationShadow(const ClassInfo& cls) {
  return memo(presentationShadowByClass_, &cls, [&] {
    for (const ClassInfo* link = &cls; link != nullptr; link = link->superclass.get()) {
      // The name may match anywhere in the superclass chain, but the framework test is on the
      // class asked about, so a host's subclass of the shadow view gets no exemption.
      if (link->name == kPresentationShadowClassName) return isFrameworkClass(cls);
    }
    return false;
  });
}

std::optional<VernaloPrivacyPolicy::ContentKind> VernaloPrivacyPolicy::swiftUIContentKind(
    const platform::View& view) {
  if (!isSwiftUIOriginView(view)) return std::nullopt;
  const auto kind = VernaloSwiftUIHeuristics::kind(view);
  if (!kind) {
    // An unrecognised SwiftUI view is selfDrawn at once when its layer class draws itself;
    // otherwise the empty answer passes it on to viewDrawsOwnContent.
    if (layerDrawsItself(view.layer()->classInfo())) return ContentKind::selfDrawn;
    return std::nullopt;
  }
  switch (*kind) {
    case VernaloSwiftUIHeuristics::Kind::text:
      return ContentKind::text;
    case VernaloSwiftUIHeuristics::Kind::image:
      return ContentKind::image;
    case VernaloSwiftUIHeuristics::Kind::decoration:
      // A decoration is taken at its word only while its layer shows no image. With one, the empty
      // answer leaves the verdict to viewDrawsOwnContent.
      if (showsContents(*view.layer())) return std::nullopt;
      return ContentKind::other;
  }
  return std::nullopt;
}

// An empty answer means that the general layer rules in decision apply, either because the layer
// is not SwiftUI's or because it is one with nothing to hide.
std::optional<VernaloMaskDecision> VernaloPrivacyPolicy::swiftUIDecision(
    const platform::Layer& layer, bool relaxed, const VernaloEffectivePrivacy& e) {
  const ClassInfo& cls = layer.classInfo();
  if (!VernaloSwiftUIHeuristics::isSwiftUIOrigin(cls.name)) return std::nullopt;
  const auto kind =
      VernaloSwiftUIHeuristics::match(cls.name, VernaloSwiftUIHeuristics::layerEntries(),
                                      platform::ClassRegistry::shared().platformMajorVersion());
  // An unmatched layer has an empty kind, which equals neither text nor image, so it falls through
  // to the drawing test below.
  if (kind == VernaloSwiftUIHeuristics::Kind::text) {
    return e.text != TextPrivacy::maskAll || relaxed ? VernaloMaskDecision::show
                                                     : VernaloMaskDecision::mask;
  }
  if (kind == VernaloSwiftUIHeuristics::Kind::image) {
    return relaxed || e.images == ImagePrivacy::allow ? VernaloMaskDecision::show
                                                      : VernaloMaskDecision::mask;
  }
  // The relaxed flag is not consulted here: an unrecognised or decorative layer that shows an
  // image or draws itself is masked and counted even under an unmask.
  if (showsContents(layer) || layerDrawsItself(cls)) {
    countFailClosed(cls.unqualifiedName);
    return VernaloMaskDecision::mask;
  }
  return std::nullopt;
}

// Searches the whole superclass chain, so a host's subclass of a video or Metal layer is masked
// too. It serves layers judged directly and the backing layers of views alike.
bool VernaloPrivacyPolicy::isAlwaysMaskedLayerClass(const ClassInfo& cls) {
  return memo(alwaysMaskedLayerClassCache_, &cls, [&] {
    for (const ClassInfo* link = &cls; link != nullptr; link = link->superclass.get()) {
      for (auto fragment : kAlwaysMaskedLayerNameFragments) {
        if (contains(link->name, fragment)) return true;
      }
    }
    return false;
  });
}

bool VernaloPrivacyPolicy::layerDrawsItself(const ClassInfo& cls) {
  return memo(layerDrawsItselfByClass_, &cls, [&] { return cls.drawsItself; });
}

bool VernaloPrivacyPolicy::isFrameworkClass(const ClassInfo& cls) {
  return memo(frameworkClassCache_, &cls,
              [&] { return cls.bundleIdentifier.starts_with(kFrameworkBundlePrefix); });
}

bool VernaloPrivacyPolicy::overridesDraw(const platform::View& view) {
  // The class's declared fact, or the C++ type's own drawContent: a host type registered under
  // "UIView" that draws text must not read as drawing nothing.
  const bool declared = memo(overridesDrawByClass_, &view.classInfo(), [&] {
    ++computations_.drawing;
    return view.classInfo().overridesDraw;
  });
  // A declared yes is enough. A declared no is checked against the C++ type, with a table of its
  // own since several types can share one class.
  if (declared) return true;
  return memo(overridesDrawByType_, std::type_index(typeid(view)), [&] {
    ++computations_.drawing;
    return view.overridesDrawContent();
  });
}

bool VernaloPrivacyPolicy::drawsHostContent(const platform::View& view) {
  // Keyed by type for the same reason, and counted in the same drawing figure as the two lookups
  // of overridesDraw.
  return memo(hostDrawingByType_, &typeid(view), [&] {
    ++computations_.drawing;
    return platform::drawsHostContent(view);
  });
}

// Runs once per masking decision, for views and layers alike, so the metric grows with each pass
// and is no count of distinct classes. Callers pass the unqualified class name as the label.
void VernaloPrivacyPolicy::countFailClosed(const std::string& className) {
  telemetry_.count(VernaloScreenRecordingTelemetry::Metric::maskFailClosed, {{"class", className}});
}

}  // namespace vernalo
