#pragma once
// The one place that decides, for each view of a captured window, whether and how it is masked
// in a recording: for the screenshot mask walk (evaluate + decision, decision for stand-alone
// layers), the wireframe walker (evaluate + disposition, viewDrawsOwnContent, isSwiftUIOriginView)
// and the touch probe (evaluate).
//
// Precedence, first that applies: web views, masked surfaces (maps, remote views, video and GPU
// layers, signature pads) and secure or sensitive text inputs are always masked; content the
// policy cannot recognise is masked (fail closed, counted at the screenshot decision); then the
// mask mark, the unmask mark, a mask class, a server mask rule, an unmask class, a server unmask
// rule, an unmasked ancestor, and finally the text and image privacy levels.
//
// Class-name tests run once per class (memo tables keyed by the class object, which lives for the
// process); the drawing test also once per C++ type. Rule lists are resolved again only when the
// effective lists change (compared in order), so an unresolved class name is reported once per
// change of the lists.
//
// Threads: main only, inside capture passes; no lock (memo tables and rules change during
// evaluation). One policy per recording install, made by the composition root or the install.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/graphics/DrawnRuns.hpp"
#include "recording/control/VernaloScreenRecordingEnums.hpp"
#include "recording/control/VernaloScreenRecordingPrivacyRule.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/privacy/VernaloMaskClassRules.hpp"
#include "recording/privacy/VernaloRemoteMaskRules.hpp"

namespace vernalo {

// The privacy settings in force for capture.
struct VernaloEffectivePrivacy {
  VernaloScreenRecordingTextPrivacy text = VernaloScreenRecordingTextPrivacy::maskAll;
  VernaloScreenRecordingImagePrivacy images = VernaloScreenRecordingImagePrivacy::maskAll;
  std::vector<std::string> maskViewClasses;
  std::vector<std::string> unmaskViewClasses;
  std::vector<std::string> maskTags;
  std::vector<std::string> unmaskTags;
  std::vector<VernaloScreenRecordingPrivacyRule> rules;
};

struct VernaloMaskEvaluation {
  enum class Verdict {
    alwaysMasked,
    failClosed,
    maskTag,
    unmaskTag,
    maskClass,
    unmaskClass,
    remoteMask,
    remoteUnmask,
    inheritedUnmask,
    privacyLevels,
  };
  Verdict verdict = Verdict::privacyLevels;
  bool masksScreenshot = false;     // black out the view's rectangle in a screenshot
  bool masksNode = false;           // the whole view is masked (a placeholder in a wireframe)
  bool unmasksDescendants = false;  // descendants are evaluated with unmaskActive
  bool isWebView = false;           // a web-view box in a wireframe
  bool masksText = false;
  bool masksInputValues = false;
  bool masksImages = false;
  // What the view draws of images that are no symbol image is masked: the image level judged per
  // image, so that under maskNonBundled an image view showing a symbol image (masksImages clear)
  // still masks a photo it paints besides (its layer's contents, a pattern colour).
  bool masksNonSymbolImages = false;

  bool operator==(const VernaloMaskEvaluation&) const = default;
};

enum class VernaloMaskDecision { mask, show };

struct VernaloContentRules {
  bool masksText = false;
  bool masksInputValues = false;
  bool masksImages = false;
  bool operator==(const VernaloContentRules&) const = default;
};

// What the wireframe walker does with a node.
struct VernaloNodeDisposition {
  enum class Kind { record, placeholder, webView };
  Kind kind = Kind::record;
  VernaloContentRules rules;  // for record
  bool operator==(const VernaloNodeDisposition&) const = default;
};

class VernaloPrivacyPolicy {
 public:
  using Effective = std::function<VernaloEffectivePrivacy()>;

  // How often each per-class test has run (a test seam for the memo tables).
  struct MemoComputations {
    int surfaceKind = 0;
    int swiftUIOrigin = 0;
    int drawing = 0;
  };

  // The 39 text content types whose inputs are always masked.
  static const std::set<std::string, std::less<>>& sensitiveContentTypes();

  VernaloPrivacyPolicy(Effective effective, VernaloScreenRecordingTelemetry& telemetry);
  VernaloPrivacyPolicy(const VernaloPrivacyPolicy&) = delete;
  VernaloPrivacyPolicy& operator=(const VernaloPrivacyPolicy&) = delete;

  // Brings the class rules and the remote rules up to date with the effective privacy; reports
  // each unresolved class name of a new resolution (telemetry "degraded" and a log line).
  void refreshClassRulesIfNeeded();
  void refreshRemoteRulesIfNeeded(const VernaloEffectivePrivacy& effective);
  // The compiled remote rules (null until first compiled), for the walk's scope.
  const std::shared_ptr<const VernaloRemoteMaskRules>& remoteRules() const { return remoteRules_; }

  // `unmaskActive`: an ancestor unmasks its descendants. `remote`: the server rules and screen
  // of a screenshot walk; null elsewhere (no server rule is then consulted).
  VernaloMaskEvaluation evaluate(const platform::View& view, bool unmaskActive,
                                 const VernaloRemoteRuleScope* remote);
  // The screenshot answer; a fail-closed verdict counts "screen_recording_mask_fail_closed_total".
  VernaloMaskDecision decision(const VernaloMaskEvaluation& evaluation, const platform::View& view);
  // The screenshot answer for a layer with no view of its own. Its contents count as drawn: the
  // model's, or the committed image the screen still shows after the model's was taken away.
  VernaloMaskDecision decision(const platform::Layer& standaloneLayer, bool unmaskActive);
  // The wireframe answer: a web view's box; a placeholder of the frame for a view masked whole
  // (marked, by class or server rule, always masked), its subviews left out; else recorded under
  // the evaluation's content rules: a view the policy fails closed on is recorded with its text,
  // input values and images masked, what it holds by its own verdicts.
  static VernaloNodeDisposition disposition(const VernaloMaskEvaluation& evaluation);
  // Whether one run a view's drawing inked is masked in a screenshot, given the view's evaluation
  // (the view and its ancestors are not masked as a whole): text under the text level, an input's
  // text (its placeholder too) under the input level, an image under the image level judged for
  // that image (a symbol image passes where only non-bundled images are masked, any other image
  // is masked there, whatever else the view shows). The host's own drawing may be text or
  // an image: masked wherever the view's text or images are, and under any image level but allow
  // (it is no bundled image), whatever the view's class. A platform class's drawing as such is
  // masked only with the view: its texts and images are runs of their own. So is a layer drawn
  // apart from its place (inside a layer mask, in a hierarchy a view draws): masked with its view,
  // or by the layers it is drawn inside.
  bool masksRun(const VernaloMaskEvaluation& owner, platform::DrawnRunKind kind,
                bool symbolImage) const;
  // Whether one run drawn by a layer of no view is masked: when the layer's own decision masks it,
  // and an image it paints (its contents, a colour made from an image) wherever images are masked
  // and no unmask relaxes them.
  bool masksLayerRun(const platform::Layer& layer, bool unmaskActive, platform::DrawnRunKind kind);
  // Counts "screen_recording_mask_fail_closed_total" {"class"} for content the policy could not
  // place (a drawn run of a view no walk of the window reaches).
  void countFailClosed(const std::string& className);

  // Whether the view draws content the policy cannot read (a view of no known kind that does is
  // self-drawn and fails closed): a drawing override of the host's, or contents of its layer that
  // no image view shows. The framework's own containers draw nothing of their own, whatever their
  // layers hold; a host's subclass of one that overrides the drawing or gives its layer contents
  // does, as a plain view's subclass does, and one that only lays out does not.
  bool viewDrawsOwnContent(const platform::View& view);
  bool isSwiftUIOriginView(const platform::View& view);

  const MemoComputations& memoComputations() const { return computations_; }

 private:
  enum class SurfaceClassKind { webView, maskedSurface, ordinary };
  enum class ContentKind {
    webView,
    maskedSurface,
    sensitiveInput,
    text,
    input,
    image,
    presentationShadow,
    selfDrawn,
    other,
  };
  using ClassKey = const platform::ClassInfo*;

  ContentKind contentKind(const platform::View& view);
  SurfaceClassKind surfaceKind(const platform::View& view);
  SurfaceClassKind computeSurfaceKind(const platform::View& view);
  bool isSensitiveInput(const platform::View& view);
  // Whether the view's C++ type takes text input traits (the cast's answer, once per type).
  bool takesTextInputTraits(const platform::View& view);
  // A framework container class, which never draws content of its own.
  bool isFrameworkContainer(const platform::ClassInfo& cls);
  // The levels of the effective privacy: all an evaluation by privacy levels reads of it.
  struct Levels {
    VernaloScreenRecordingTextPrivacy text;
    VernaloScreenRecordingImagePrivacy images;
  };
  Levels levels() const;
  // What the class alone says of a view's content (text, input, presentation shadow, image);
  // none when the view itself must be looked at.
  std::optional<ContentKind> classContentKind(const platform::ClassInfo& cls);
  bool isPresentationShadow(const platform::ClassInfo& cls);
  std::optional<ContentKind> swiftUIContentKind(const platform::View& view);
  std::optional<VernaloMaskDecision> swiftUIDecision(const platform::Layer& layer, bool relaxed,
                                                     const VernaloEffectivePrivacy& effective);
  bool isAlwaysMaskedLayerClass(const platform::ClassInfo& cls);
  bool layerDrawsItself(const platform::ClassInfo& cls);
  bool isFrameworkClass(const platform::ClassInfo& cls);
  bool overridesDraw(const platform::View& view);
  // Whether the view's drawing is the host's own rather than a platform class's (once per type).
  bool drawsHostContent(const platform::View& view);

  Effective effective_;
  VernaloScreenRecordingTelemetry& telemetry_;
  std::optional<VernaloMaskClassRules> classRules_;
  std::vector<std::string> appliedMaskClassNames_;
  std::vector<std::string> appliedUnmaskClassNames_;
  std::shared_ptr<const VernaloRemoteMaskRules> remoteRules_;
  std::vector<std::string> appliedMaskTags_;
  std::vector<std::string> appliedUnmaskTags_;
  std::vector<VernaloScreenRecordingPrivacyRule> appliedRules_;
  std::map<ClassKey, SurfaceClassKind> surfaceKindByClass_;
  std::map<ClassKey, bool> swiftUIOriginByClass_;
  std::map<ClassKey, bool> alwaysMaskedLayerClassCache_;
  std::map<ClassKey, bool> presentationShadowByClass_;
  std::map<ClassKey, std::optional<ContentKind>> contentKindByClass_;
  std::map<ClassKey, bool> frameworkClassCache_;
  std::map<ClassKey, bool> overridesDrawByClass_;
  std::map<std::type_index, bool> overridesDrawByType_;
  // Keyed by the address of the type information, as the recorder registry: no name compares.
  std::unordered_map<const std::type_info*, bool> textInputTraitsByType_;
  std::map<ClassKey, bool> frameworkContainerByClass_;
  std::unordered_map<const std::type_info*, bool> hostDrawingByType_;
  std::map<ClassKey, bool> layerDrawsItselfByClass_;
  MemoComputations computations_;
};

}  // namespace vernalo
