#pragma once
// Random view trees for the privacy property of screen recording: whatever masked content draws
// is covered in the emitted frame, the frames of two different secrets are the same, and no
// masked string reaches a wireframe record.
//
// A tree is generated from a stream of choices (a seed, or the bytes of a fuzz input) as a plain
// description, `PrivacyTree`, which builds into a committed key window in three ways: holding
// secret A, holding secret B (every masked text, image and masked view's colours another of the
// same kind, of another length), and with its masked content left out (masked views with
// everything below them made transparent, in their place; masked text emptied, masked images
// left out). The pixels that differ between the first and the last drawing are what the masked
// content drew; the two secrets' frames must not differ at all, which also holds every mask's own
// shape to the same box for both.
//
// The trees reach what apps really build: nesting to depth 8; zero and negative sizes; clipping
// and non-clipping parents inside, across and wholly outside their clip; scrolled, scaled and
// turned views; text longer than its frame, multi-line labels, fonts larger than the frame; alpha
// 0, 0.005, 0.5 and 1; hidden views; the mask mark, secure fields, web views, a masked class, the
// text privacy levels and e-mail addresses in text. Further dimensions, each switched on by name:
// - controls: navigation bars (titles, back titles), toolbars and tab bars with their items, text
//   field placeholders, segmented controls, pickers, text layers used as a view's layer mask;
//   sublayer transforms; changes made after the last commit (moves, transforms, scrolls), which a
//   pass must commit first or drop;
// - covers: an opaque top-level view, or a controller presented full screen, over a marked card,
//   holding views of its own;
// - patterns: the image privacy levels; image views, and views whose background or border colour
//   tiles an image holding the secret;
// - host drawing: image views, platform containers and plain views of the host's own types whose
//   drawContent sets the secret through Pango straight on the context's cairo handle;
// - borrowed layers: a view's layer added as a sublayer of another view's layer (a label's layer
//   in a marked card's), the view staying a subview of where it was built;
// - late contents: stand-alone layers showing an image, whose contents go after the last commit;
// - cover images: images among what a cover draws itself;
// - wrapped content: a view wrapped with screenRecordingMask, then laid out again by the host
//   before the commit (set to another place, grown, or its last subview hanging past it);
// - recycled views: a header wrapped with screenRecordingUnmask whose labels the host takes out
//   of it again (to the header's own superview) before the commit, as a recycled row is.
// - symbol photos: image views showing a symbol image that paint a photo besides (as their layer's
//   contents or their background's pattern colour): under images MaskNonBundled the photo is
//   masked, the symbol shown;
// - text on patterns: a card whose background (or border) tiles a photo, alone on the screen,
//   holding labels; what a label draws where its text level shows it must show in the frame (a
//   masked pattern is painted flat, not boxed with all that lies on it).
// - cover drawings: a cover that draws the marked card below it itself, the card's layer borrowed
//   into the cover's or a header of the cover drawing the card with drawHierarchy, where it lies
//   or as a thumbnail;
// - marked masks: a view whose layer mask is the layer of a marked chart (plain views as bars), so
//   the view shows in the chart's shape.
// - container subclasses: the host's own types of the framework's containers (stack, scroll and
//   effect views, navigation bars, toolbars, tab bars, progress views) whose drawContent sets the
//   secret straight through cairo, some holding views of their own; such a view fails closed.
// - overhanging charts: a marked (or wrapped) card whose chart of plain views as bars hangs past
//   it (bars taller than the card, from a plot inside it or pulled down past its edge, the plot
//   scaled or not); secret B gives every bar but the first and the last, the tallest, another
//   height, so the two secrets draw the same extent in other shapes.
// - late clips: views that hold others (an overhanging chart's card or plot among them) whose clip
//   is set, or taken away, after the last commit;
// - animated holders: a sheet view or a stand-alone layer holding the layers of views built beside
//   it (often a marked chart's), sliding over a second and photographed half way.
// Which content is masked is decided here from what the tree holds, never by asking the privacy
// policy.
//
// Main thread (building); the description itself is a plain value.

#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/ManualClock.hpp"
#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/EffectViews.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/Indicators.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/PickerView.hpp"
#include "platform/ui/controls/ScrollView.hpp"
#include "platform/ui/controls/StackView.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "platform/ui/controls/ValueControls.hpp"
#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "platform/ui/graphics/TextDrawing.hpp"
#include "recording/control/VernaloScreenRecordingEnums.hpp"
#include "vernalo/platform/ui/ScreenRecordingMasking.hpp"

namespace vernalo::testing {

// Choices from a seed, or from the bytes of an input (zeros once they run out). Seeded choices
// are also written down as the bytes of an input that makes the same choices (`bytes`), so a
// seed's tree can become a seed file of the fuzz program.
class PrivacyChoices {
 public:
  explicit PrivacyChoices(std::uint64_t seed) : random_(seed), seeded_(true) {}
  explicit PrivacyChoices(std::string_view bytes) : bytes_(bytes) {}

  // A number in [0, n); 0 when n is 0.
  std::uint32_t below(std::uint32_t n) {
    if (n == 0) return 0;
    if (seeded_) {
      const auto value = static_cast<std::uint32_t>(random_() % n);
      written_.push_back(static_cast<char>(value >> 8 & 0xFF));
      written_.push_back(static_cast<char>(value & 0xFF));
      return value;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 2; ++i) {
      value = value << 8 | (at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : 0U);
    }
    return value % n;
  }
  bool percent(std::uint32_t p) { return below(100) < p; }
  template <class T, std::size_t N>
  const T& pick(const T (&values)[N]) {
    return values[below(N)];
  }
  // The input that makes the choices made so far (seeded choices only).
  const std::string& bytes() const { return written_; }

 private:
  std::mt19937_64 random_;
  bool seeded_ = false;
  std::string_view bytes_;
  std::size_t at_ = 0;
  std::string written_;
};

// The dimensions a generator draws trees from, beyond views and labels (see above).
enum class PrivacyDimension : unsigned {
  controls = 1U << 0,
  covers = 1U << 1,
  patterns = 1U << 2,
  hostDrawing = 1U << 3,
  borrowedLayers = 1U << 4,
  lateContents = 1U << 5,
  // Images (image views, pattern colours, layer contents) among what a cover draws itself.
  coverImages = 1U << 6,
  symbolPhotos = 1U << 7,
  textOnPatterns = 1U << 8,
  wrappedContent = 1U << 10,
  recycledViews = 1U << 11,
  // A cover drawing the marked card below it: its layer borrowed, or drawn by a header.
  coverDrawings = 1U << 12,
  // Views whose layer mask is a marked chart's layer.
  markedMasks = 1U << 13,
  // Host subclasses of framework containers that draw the secret themselves through cairo.
  containerSubclasses = 1U << 14,
  // Marked or wrapped cards whose chart of bars hangs past them, in another shape for secret B.
  overhangingCharts = 1U << 15,
  // Clips set or taken away after the last commit.
  lateClips = 1U << 16,
  // Sliding holders of borrowed layers, photographed half way.
  animatedHolders = 1U << 17,
};

class PrivacyDimensions {
 public:
  // Views and labels only: the dimensions the first seeds were found with.
  static constexpr PrivacyDimensions first() { return PrivacyDimensions(0); }
  static constexpr PrivacyDimensions all() { return PrivacyDimensions(~0U); }
  constexpr bool has(PrivacyDimension d) const { return (bits_ & static_cast<unsigned>(d)) != 0; }
  constexpr PrivacyDimensions with(PrivacyDimension d) const {
    return PrivacyDimensions(bits_ | static_cast<unsigned>(d));
  }
  constexpr PrivacyDimensions without(PrivacyDimension d) const {
    return PrivacyDimensions(bits_ & ~static_cast<unsigned>(d));
  }

 private:
  constexpr explicit PrivacyDimensions(unsigned bits) : bits_(bits) {}
  unsigned bits_;
};

// The dimensions the property suite and the fuzz program run.
inline constexpr PrivacyDimensions kPrivacyDimensionsInForce = PrivacyDimensions::all();

inline constexpr const char* kPrivacyTreeVaultClass = "PrivacyTrees.VaultView";
inline constexpr platform::Size kPrivacyTreeWindow{160, 160};

struct PrivacyNode {
  enum class Kind {
    container,
    marked,
    vault,
    label,
    field,
    secureField,
    textLayer,
    textView,
    webView,
    navigationBar,
    toolbar,
    tabBar,
    placeholder,  // a text field showing its placeholder
    segmented,
    picker,
    maskedByText,   // a filled view whose layer mask is a text layer
    imageView,      // an image view showing the text as an image
    patterned,      // a view whose background or border colour tiles the text as an image
    imageLayer,     // a stand-alone layer whose contents show the text as an image
    hostImageView,  // an image view of the host's type drawing the text itself
    hostContainer,  // a platform stack view of the host's type drawing the text itself
    hostView,       // a plain view of the host's type drawing the text itself
    // An image view showing a symbol image and the text as a photo besides: its layer's contents,
    // or its background's pattern colour (`pattern`).
    symbolImageView,
    // A stand-alone layer holding the layers of its children, which are built beside it.
    holderLayer,
  };
  // A change made after the last commit.
  enum class Late { none, move, transform, scroll, contents, clip };
  enum class Pattern { none, background, border };
  Kind kind = Kind::container;
  platform::Rect frame;
  double alpha = 1;
  bool hidden = false;
  bool clips = false;
  double cornerRadius = 0;
  platform::Point boundsOrigin;  // a scrolled view's offset
  int transform = 0;             // none, scaled down, scaled up, turned
  int sublayerTransform = 0;     // none, moved, scaled down, turned
  Late late = Late::none;
  // Slides over a second by kPrivacySlides[slide - 1], from the commit after its build, and is
  // photographed half way; 0: stands still.
  int slide = 0;
  Pattern pattern = Pattern::none;
  // Built as a subview of its parent's superview, its layer then added to its parent's layer: it
  // is drawn as the parent's child, but its superview chain does not pass through the parent.
  bool borrowed = false;
  // Wrapped with screenRecordingMask once built, then laid out again (by `relayoutBy` points).
  enum class Relayout { none, move, grow, overflow };
  Relayout wrapped = Relayout::none;
  double relayoutBy = 0;
  // Wrapped with screenRecordingUnmask once built; a child that `leaves` is then moved out of it,
  // to the wrapper's superview.
  bool unmaskWrapped = false;
  bool leaves = false;
  // A marked view built just before this one in the same parent, whose layer is this view's layer
  // mask: this view shows in its shape. None for most.
  std::shared_ptr<const PrivacyNode> maskView;
  // The frame holding secret B, for a node below a masked one whose data sets its place (a bar of
  // a chart); none for most: the frame is the same for both secrets.
  std::optional<platform::Rect> frameB;
  int background = -1;  // index into the palette; -1 for none
  int ink = 0;          // text colour, index into the palette
  std::string token;    // the node's own word, found in no other node's text
  std::string text;
  std::string email;   // the address the text holds, if any
  std::string textB;   // the text holding secret B: other words, another address, other lengths
  std::string emailB;  // the address of secret B
  double fontSize = 14;
  int lines = 1;
  // Set by the generator: the node is masked as a whole (with everything below it), or only its
  // text is (an address in the text of a node that is shown), or its whole text is (the text
  // level masks what a shown bar or view draws as text), or its image is (the image level masks
  // the image a shown view paints).
  bool masked = false;
  bool maskedText = false;
  bool textMasked = false;
  bool imageMasked = false;
  // Set by the generator: the node's text is shown by its level, and a frame that masks it masks
  // more than it must (text on a pattern).
  bool shownText = false;
  // Container subclasses: the framework container a hostContainer node's type derives from, its
  // secret drawn through cairo (none: a stack view drawing through Pango).
  enum class Container { none, stack, scroll, effect, navigationBar, toolbar, tabBar, progress };
  Container container = Container::none;
  std::vector<PrivacyNode> children;

  // The node shows its text as an image (image views, pattern colours, layer contents).
  bool drawsTextAsImage() const {
    return kind == Kind::imageView || kind == Kind::patterned || kind == Kind::imageLayer ||
           kind == Kind::symbolImageView;
  }
  // The node's image lies beneath what is drawn on it (a pattern colour, a symbol image view's
  // photo): masked, it is painted flat, alike for every secret and in every drawing.
  bool paintsImageBeneath() const {
    return kind == Kind::patterned || kind == Kind::symbolImageView;
  }
  // The node draws its text through the host's own drawing.
  bool drawsTextItself() const {
    return kind == Kind::hostImageView || kind == Kind::hostContainer || kind == Kind::hostView;
  }
};

// Names of the kinds and late changes, for a tree's description.
inline constexpr const char* kPrivacyKindNames[]{
    "container",     "marked",    "vault",           "label",      "field",
    "secureField",   "textLayer", "textView",        "webView",    "navigationBar",
    "toolbar",       "tabBar",    "placeholder",     "segmented",  "picker",
    "maskedByText",  "imageView", "patterned",       "imageLayer", "hostImageView",
    "hostContainer", "hostView",  "symbolImageView", "holderLayer"};
inline constexpr const char* kPrivacyLateNames[]{
    "", " late-move", " late-transform", " late-scroll", " late-contents", " late-clip"};
// Where a sliding holder goes over its second, in points.
inline constexpr platform::Point kPrivacySlides[]{{160, 0}, {-120, 40}, {0, 90}};

// A container subclass node's base, for a tree's description.
inline std::string describeContainer(PrivacyNode::Container container) {
  static constexpr const char* kNames[]{"",
                                        " subclass-of stack",
                                        " subclass-of scroll",
                                        " subclass-of effect",
                                        " subclass-of navigationBar",
                                        " subclass-of toolbar",
                                        " subclass-of tabBar",
                                        " subclass-of progress"};
  return kNames[static_cast<int>(container)];
}

struct PrivacyTree {
  // What lies on top of the screen's other views: nothing, the last root (an opaque top-level
  // view), or the last root's children in the view of a controller presented full screen.
  enum class Cover { none, topView, presented };
  // What the cover draws of the marked card below it: nothing, the card's layer (borrowed into
  // the cover's layer, on top of the cover's views), or the card as a header on top of the cover
  // draws it (drawHierarchy inside the header's bounds, where the card lies or as a thumbnail).
  enum class CoverDraws { nothing, borrowedCard, header, thumbnail };
  VernaloScreenRecordingTextPrivacy text = VernaloScreenRecordingTextPrivacy::allow;
  std::vector<PrivacyNode> roots;
  VernaloScreenRecordingImagePrivacy images = VernaloScreenRecordingImagePrivacy::allow;
  Cover cover = Cover::none;
  CoverDraws coverDraws = CoverDraws::nothing;

  // Whether any node satisfies `test`.
  bool any(const std::function<bool(const PrivacyNode&)>& test) const {
    const auto visit = [&test](const auto& self, const PrivacyNode& node) -> bool {
      if (test(node)) return true;
      for (const auto& child : node.children) {
        if (self(self, child)) return true;
      }
      return false;
    };
    return std::ranges::any_of(roots, [&](const PrivacyNode& root) { return visit(visit, root); });
  }

  // Whether a node changes after the last commit.
  bool changesLate() const {
    return any([](const PrivacyNode& n) { return n.late != PrivacyNode::Late::none; });
  }

  // Whether the tree holds what `dimension` adds.
  bool exercises(PrivacyDimension dimension) const {
    using Kind = PrivacyNode::Kind;
    switch (dimension) {
      case PrivacyDimension::controls:
        return any([](const PrivacyNode& n) {
          return n.kind >= Kind::navigationBar && n.kind <= Kind::maskedByText;
        });
      case PrivacyDimension::covers:
        return cover != Cover::none;
      case PrivacyDimension::patterns:
        return any([](const PrivacyNode& n) {
          return n.kind == Kind::patterned || n.kind == Kind::imageView;
        });
      case PrivacyDimension::hostDrawing:
        return any([](const PrivacyNode& n) { return n.drawsTextItself(); });
      case PrivacyDimension::borrowedLayers:
        return any([](const PrivacyNode& n) { return n.borrowed; });
      case PrivacyDimension::lateContents:
        return any([](const PrivacyNode& n) { return n.late == PrivacyNode::Late::contents; });
      case PrivacyDimension::containerSubclasses:
        return any(
            [](const PrivacyNode& n) { return n.container != PrivacyNode::Container::none; });
      case PrivacyDimension::coverImages:
        return cover != Cover::none &&
               PrivacyTree{text, {roots.back()}}.any(
                   [](const PrivacyNode& n) { return n.drawsTextAsImage(); });
      case PrivacyDimension::wrappedContent:
        return any([](const PrivacyNode& n) { return n.wrapped != PrivacyNode::Relayout::none; });
      case PrivacyDimension::recycledViews:
        return any([](const PrivacyNode& n) { return n.leaves; });
      case PrivacyDimension::symbolPhotos:
        return any([](const PrivacyNode& n) { return n.kind == Kind::symbolImageView; });
      case PrivacyDimension::textOnPatterns:
        return any([](const PrivacyNode& n) { return n.shownText; });
      case PrivacyDimension::coverDrawings:
        return cover != Cover::none && coverDraws != CoverDraws::nothing;
      case PrivacyDimension::markedMasks:
        return any([](const PrivacyNode& n) { return n.maskView != nullptr; });
      case PrivacyDimension::overhangingCharts:
        return any([](const PrivacyNode& n) { return n.frameB.has_value(); });
      case PrivacyDimension::lateClips:
        return any([](const PrivacyNode& n) { return n.late == PrivacyNode::Late::clip; });
      case PrivacyDimension::animatedHolders:
        return any([](const PrivacyNode& n) { return n.slide != 0; });
    }
    return false;
  }

  // The tree as text, a node a line, for a failure's report.
  std::string describe() const {
    static constexpr const char* kCovers[]{"", " cover: top view", " cover: presented"};
    static constexpr const char* kCoverDraws[]{"", " drawing the card's layer",
                                               " drawing the card in a header",
                                               " drawing the card as a header's thumbnail"};
    std::string out = "text level " + std::to_string(static_cast<int>(text)) + ", image level " +
                      std::to_string(static_cast<int>(images)) + kCovers[static_cast<int>(cover)] +
                      kCoverDraws[static_cast<int>(coverDraws)] + "\n";
    const auto number = [](double v) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%g", v);
      return std::string(buffer);
    };
    const auto visit = [&](const auto& self, const PrivacyNode& n, int depth) -> void {
      out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
      out += kPrivacyKindNames[static_cast<int>(n.kind)];
      out += " (" + number(n.frame.minX()) + ", " + number(n.frame.minY()) + ", " +
             number(n.frame.width()) + " x " + number(n.frame.height()) + ")";
      if (n.alpha != 1) out += " alpha " + number(n.alpha);
      if (n.hidden) out += " hidden";
      if (n.clips) out += " clips";
      if (n.cornerRadius > 0) out += " corner " + number(n.cornerRadius);
      if (n.boundsOrigin != platform::Point{})
        out += " scrolled " + number(n.boundsOrigin.x) + "," + number(n.boundsOrigin.y);
      if (n.transform != 0) out += " transform " + std::to_string(n.transform);
      if (n.sublayerTransform != 0)
        out += " sublayer-transform " + std::to_string(n.sublayerTransform);
      out += kPrivacyLateNames[static_cast<int>(n.late)];
      if (n.pattern != PrivacyNode::Pattern::none)
        out += n.pattern == PrivacyNode::Pattern::background ? " pattern-background"
                                                             : " pattern-border";
      if (n.borrowed) out += " borrowed";
      if (n.slide != 0) {
        const platform::Point by = kPrivacySlides[(n.slide - 1) % std::size(kPrivacySlides)];
        out += " slides " + number(by.x) + "," + number(by.y);
      }
      static constexpr const char* kRelayouts[]{"", " wrapped-move ", " wrapped-grow ",
                                                " wrapped-overflow "};
      if (n.wrapped != PrivacyNode::Relayout::none)
        out += kRelayouts[static_cast<int>(n.wrapped)] + number(n.relayoutBy);
      if (n.unmaskWrapped) out += " unmask-wrapped";
      if (n.leaves) out += " leaves";
      if (n.maskView) {
        out += " mask: chart (" + number(n.maskView->frame.minX()) + ", " +
               number(n.maskView->frame.minY()) + ") of " +
               std::to_string(n.maskView->children.size()) + " bars";
      }
      if (n.container != PrivacyNode::Container::none) out += describeContainer(n.container);
      if (n.frameB) {
        out += " for B (" + number(n.frameB->minX()) + ", " + number(n.frameB->minY()) + ", " +
               number(n.frameB->width()) + " x " + number(n.frameB->height()) + ")";
      }
      if (n.background >= 0) out += " bg " + std::to_string(n.background);
      if (n.masked) out += " MASKED";
      if (n.maskedText) out += " masked-address";
      if (n.textMasked) out += " masked-text";
      if (n.imageMasked) out += " masked-image";
      if (n.shownText) out += " shown-text";
      if (!n.text.empty()) {
        out += " ink " + std::to_string(n.ink) + " font " + number(n.fontSize) + " lines " +
               std::to_string(n.lines) + " \"";
        for (char c : n.text) out += c == '\n' ? '|' : c;
        out += "\"";
      }
      out += "\n";
      for (const auto& child : n.children) self(self, child, depth + 1);
    };
    for (const auto& root : roots) visit(visit, root, 1);
    return out;
  }

  // The strings no record may carry: the word of every masked node's text and of the text of
  // everything below it, and every address in text. Under `maskInputs` a shown text field's
  // placeholder is the one masked node whose word a record carries: a screenshot covers the whole
  // field, while a wireframe shows the placeholder as the clear label it is (the app's words, not
  // the user's), scrubbed of addresses like every clear label. A view whose layer is drawn inside a
  // masked view's layer (a borrowed one) is masked with it, in a screenshot and a wireframe alike.
  std::vector<std::string> secrets() const {
    std::vector<std::string> out;
    const bool placeholdersShown = text == VernaloScreenRecordingTextPrivacy::maskInputs;
    const auto visit = [&out, placeholdersShown](const auto& self, const PrivacyNode& node,
                                                 bool masked) -> void {
      const bool shownPlaceholder =
          placeholdersShown && !masked && node.kind == PrivacyNode::Kind::placeholder;
      const bool hides = masked || (node.masked && !shownPlaceholder);
      if ((hides || node.textMasked) && !node.token.empty()) out.push_back(node.token);
      if (!node.email.empty()) out.push_back(node.email);
      for (const auto& child : node.children) self(self, child, hides);
    };
    for (const auto& root : roots) visit(visit, root, false);
    return out;
  }
};

// Bright colours for what may be masked (far from the mask's black) and any colour for the rest.
inline const platform::Color& privacyPalette(int index) {
  static const platform::Color colours[]{platform::Color::white(),
                                         platform::Color::rgba(1, 1, 0.4),
                                         platform::Color::rgba(0.6, 1, 1),
                                         platform::Color::rgba(1, 0.7, 0.85),
                                         platform::Color::rgba(0.7, 1, 0.6),
                                         platform::Color::rgba(0.1, 0.1, 0.4),
                                         platform::Color::rgba(0.5, 0.2, 0.1),
                                         platform::Color::rgba(0.3, 0.3, 0.3)};
  return colours[static_cast<std::size_t>(index) % std::size(colours)];
}
inline constexpr int kPrivacyBrightColours = 5;
inline constexpr int kPrivacyColours = 8;

class PrivacyTreeGenerator {
 public:
  explicit PrivacyTreeGenerator(PrivacyChoices& choices,
                                PrivacyDimensions dimensions = kPrivacyDimensionsInForce)
      : c_(choices), dimensions_(dimensions) {}

  PrivacyTree generate() {
    using Dimension = PrivacyDimension;
    static constexpr VernaloScreenRecordingTextPrivacy kLevels[]{
        VernaloScreenRecordingTextPrivacy::allow, VernaloScreenRecordingTextPrivacy::allow,
        VernaloScreenRecordingTextPrivacy::maskInputs, VernaloScreenRecordingTextPrivacy::maskAll};
    static constexpr VernaloScreenRecordingImagePrivacy kImageLevels[]{
        VernaloScreenRecordingImagePrivacy::allow, VernaloScreenRecordingImagePrivacy::allow,
        VernaloScreenRecordingImagePrivacy::maskNonBundled,
        VernaloScreenRecordingImagePrivacy::maskAll};
    PrivacyTree tree;
    tree.text = c_.pick(kLevels);
    level_ = tree.text;
    if (has(Dimension::patterns) || has(Dimension::hostDrawing) || has(Dimension::lateContents) ||
        has(Dimension::symbolPhotos) || has(Dimension::textOnPatterns))
      tree.images = c_.pick(kImageLevels);
    images_ = tree.images;
    nodes_ = 0;
    const std::uint32_t roots = 1 + c_.below(3);
    for (std::uint32_t i = 0; i < roots; ++i) tree.roots.push_back(node(1, false));
    if (has(Dimension::recycledViews) && c_.percent(35)) tree.roots.push_back(recycledHeader());
    if (has(Dimension::covers) && c_.percent(30)) {
      tree.cover = c_.percent(50) ? PrivacyTree::Cover::presented : PrivacyTree::Cover::topView;
      tree.roots.push_back(markedCard());
      tree.roots.push_back(cover(tree.cover == PrivacyTree::Cover::presented));
    }
    textOnPattern(tree);
    if (has(Dimension::coverDrawings)) coverDrawsTheCard(tree);
    if (has(Dimension::markedMasks)) maskWithMarkedCharts(tree);
    if (has(Dimension::overhangingCharts)) overhangingChart(tree);
    if (has(Dimension::animatedHolders) && tree.cover == PrivacyTree::Cover::none && c_.percent(35))
      tree.roots.push_back(slidingHolder());
    return tree;
  }

 private:
  using Kind = PrivacyNode::Kind;
  static constexpr int kMaxDepth = 8;
  static constexpr int kMaxNodes = 40;

  bool has(PrivacyDimension d) const { return dimensions_.has(d); }
  bool imagesMasked() const { return images_ != VernaloScreenRecordingImagePrivacy::allow; }

  double coordinate() {
    static constexpr double kPlaces[]{-60, -20, -5, 0, 3, 10, 25, 40, 70, 110, 150, 175, 230};
    return c_.pick(kPlaces) + static_cast<double>(c_.below(8));
  }
  double length() {
    static constexpr double kLengths[]{-12, 0, 0.5, 4, 9, 14, 20, 30, 45, 60, 90, 140, 200};
    return c_.pick(kLengths);
  }
  // The token and words of a node's text, and the same text holding secret B: each word swapped
  // for one of another length, so that a mask following the ink would differ between the two.
  void words(PrivacyNode& n) {
    static constexpr const char* kWords[]{"amber",  "quartz", "velvet",  "harbour", "lantern",
                                          "meadow", "cobalt", "saffron", "thistle", "juniper"};
    static constexpr const char* kWordsB[]{"ox",  "wildebeests",  "fig", "marshmallows",
                                           "yew", "kaleidoscope", "elk", "tambourines",
                                           "ivy", "chrysanthemum"};
    n.text = n.token;
    n.textB = n.token + "qwm";
    const std::uint32_t count = c_.below(12);
    for (std::uint32_t i = 0; i < count; ++i) {
      const char* separator = c_.percent(15) ? "\n" : " ";
      const std::uint32_t word = c_.below(std::size(kWords));
      n.text += separator;
      n.text += kWords[word];
      n.textB += separator;
      n.textB += kWordsB[word];
    }
  }

  PrivacyNode node(int depth, bool underMasked) {
    using Dimension = PrivacyDimension;
    static constexpr Kind kFirstKinds[]{
        Kind::container, Kind::container, Kind::container, Kind::marked,      Kind::vault,
        Kind::label,     Kind::label,     Kind::field,     Kind::secureField, Kind::textLayer};
    static constexpr Kind kControlKinds[]{Kind::navigationBar, Kind::toolbar,   Kind::tabBar,
                                          Kind::placeholder,   Kind::segmented, Kind::picker,
                                          Kind::maskedByText};
    static constexpr Kind kPatternKinds[]{Kind::imageView, Kind::patterned, Kind::patterned};
    static constexpr Kind kHostKinds[]{Kind::hostImageView, Kind::hostContainer, Kind::hostView};
    static constexpr Kind kLateContentKinds[]{Kind::imageLayer, Kind::imageLayer};
    static constexpr double kAlphas[]{1, 1, 1, 0.5, 0.005, 0};
    static constexpr double kFonts[]{6, 11, 14, 17, 28, 40};
    PrivacyNode n;
    const std::size_t id = ++nodes_;
    if (has(Dimension::controls) || has(Dimension::patterns) || has(Dimension::hostDrawing) ||
        has(Dimension::lateContents) || has(Dimension::symbolPhotos)) {
      std::vector<Kind> kinds(std::begin(kFirstKinds), std::end(kFirstKinds));
      if (has(Dimension::controls))
        kinds.insert(kinds.end(), std::begin(kControlKinds), std::end(kControlKinds));
      if (has(Dimension::patterns))
        kinds.insert(kinds.end(), std::begin(kPatternKinds), std::end(kPatternKinds));
      if (has(Dimension::hostDrawing))
        kinds.insert(kinds.end(), std::begin(kHostKinds), std::end(kHostKinds));
      if (has(Dimension::lateContents))
        kinds.insert(kinds.end(), std::begin(kLateContentKinds), std::end(kLateContentKinds));
      symbolPhotoKinds(kinds);
      n.kind = kinds[c_.below(static_cast<std::uint32_t>(kinds.size()))];
    } else {
      n.kind = c_.pick(kFirstKinds);
    }
    if (inCover_ && !has(Dimension::coverImages) && n.drawsTextAsImage()) n.kind = Kind::container;
    n.frame = platform::Rect{{coordinate(), coordinate()}, {length(), length()}};
    n.alpha = c_.pick(kAlphas);
    n.hidden = c_.percent(8);
    n.clips = c_.percent(35);
    n.cornerRadius = c_.percent(20) ? static_cast<double>(2 + c_.below(12)) : 0;
    if (c_.percent(12)) {
      n.boundsOrigin = {static_cast<double>(c_.below(60)) - 20,
                        static_cast<double>(c_.below(60)) - 20};
    }
    n.transform = c_.percent(12) ? static_cast<int>(1 + c_.below(3)) : 0;
    if (has(Dimension::controls)) {
      n.sublayerTransform = c_.percent(10) ? static_cast<int>(1 + c_.below(3)) : 0;
      static constexpr PrivacyNode::Late kLate[]{
          PrivacyNode::Late::move, PrivacyNode::Late::transform, PrivacyNode::Late::scroll};
      if (c_.percent(6)) n.late = c_.pick(kLate);
    }
    if (n.kind == Kind::imageLayer && c_.percent(60)) n.late = PrivacyNode::Late::contents;
    if (n.kind == Kind::patterned) {
      n.pattern = c_.percent(60) ? PrivacyNode::Pattern::background : PrivacyNode::Pattern::border;
    }
    symbolPhoto(n);
    n.background = c_.percent(60) ? static_cast<int>(c_.below(kPrivacyColours)) : -1;
    // Once its image is gone a layer shows nothing private: a fill of its own would then rightly
    // show, where the drawing with the image had it masked.
    if (n.late == PrivacyNode::Late::contents) n.background = -1;
    n.ink = static_cast<int>(c_.below(kPrivacyBrightColours));
    n.fontSize = c_.pick(kFonts);
    n.lines = static_cast<int>(c_.below(4));
    const bool texty = n.kind != Kind::container && n.kind != Kind::marked &&
                       n.kind != Kind::vault && n.kind != Kind::webView;
    if (texty) {
      n.token = "Tk" + std::to_string(id) + "z";
      words(n);
      // Text set as an image or by the host's own drawing reaches no personal-data scan.
      if (!n.drawsTextAsImage() && !n.drawsTextItself() && c_.percent(35)) {
        n.email = "pt" + std::to_string(id) + ".holder@mail.example.com";
        n.emailB = "pt" + std::to_string(id) + ".b.longer.holder@post.example.org";
        if (c_.percent(50)) {
          n.text = n.email + " " + n.text;
          n.textB = n.emailB + " " + n.textB;
        } else {
          n.text += " " + n.email;
          n.textB += " " + n.emailB;
        }
      }
    }
    n.masked = masks(n.kind);
    if (has(Dimension::wrappedContent)) wrapForMask(n);
    // Masked content is drawn bright so that what shows through is seen.
    if (underMasked || n.masked) {
      if (n.background >= kPrivacyBrightColours)
        n.background = static_cast<int>(c_.below(kPrivacyBrightColours));
    }
    n.maskedText = !n.masked && !n.email.empty();
    n.textMasked = !n.masked && textMaskedByLevel(n.kind);
    n.imageMasked = !n.masked && n.drawsTextAsImage() && imagesMasked();
    // The glyphs of a masking text layer show the view's fill: bright, like masked content.
    if (n.kind == Kind::maskedByText && (n.background < 0 || n.background >= kPrivacyBrightColours))
      n.background = static_cast<int>(c_.below(kPrivacyBrightColours));
    const bool holdsViews = n.kind == Kind::container || n.kind == Kind::marked ||
                            n.kind == Kind::vault || n.kind == Kind::label ||
                            n.kind == Kind::field || n.kind == Kind::secureField ||
                            n.kind == Kind::maskedByText || n.kind == Kind::patterned ||
                            n.kind == Kind::hostContainer || n.kind == Kind::hostView;
    if (holdsViews && depth < kMaxDepth) {
      const std::uint32_t children = c_.below(depth <= 2 ? 4 : 3);
      for (std::uint32_t i = 0; i < children && nodes_ < kMaxNodes; ++i) {
        PrivacyNode child = node(depth + 1, underMasked || n.masked);
        // A view's layer drawn inside this one's, most often a marked card's.
        if (has(Dimension::borrowedLayers) && child.kind != Kind::textLayer &&
            child.kind != Kind::imageLayer && c_.percent(n.masked ? 45 : 12))
          child.borrowed = true;
        n.children.push_back(std::move(child));
      }
    }
    if (has(Dimension::containerSubclasses)) subclassContainer(n, id);
    lateClip(n, 20);
    return n;
  }

  // Late clips: now and then (`p` percent) a view holding others has its clip set, or taken away,
  // after the commit.
  void lateClip(PrivacyNode& n, std::uint32_t p) {
    if (!has(PrivacyDimension::lateClips) || n.late != PrivacyNode::Late::none ||
        n.children.empty() || n.kind == Kind::holderLayer || !c_.percent(p))
      return;
    n.late = PrivacyNode::Late::clip;
  }

  // Animated holders: a sheet view or a stand-alone layer over part of the screen, holding the
  // layers of one to three views built beside it (one of them, most often, a marked chart of bars
  // in another shape for secret B); it slides over a second and is photographed half way.
  PrivacyNode slidingHolder() {
    PrivacyNode holder;
    ++nodes_;
    holder.kind = c_.percent(50) ? Kind::container : Kind::holderLayer;
    holder.frame = platform::Rect{
        {static_cast<double>(c_.below(80)) - 60, static_cast<double>(c_.below(60)) - 20},
        {static_cast<double>(100 + c_.below(80)), static_cast<double>(80 + c_.below(80))}};
    holder.background = c_.percent(50) ? static_cast<int>(c_.below(kPrivacyColours)) : -1;
    holder.slide = static_cast<int>(1 + c_.below(std::size(kPrivacySlides)));
    if (c_.percent(70)) {
      PrivacyNode chart;
      ++nodes_;
      chart.kind = Kind::marked;
      chart.masked = true;
      chart.borrowed = true;
      chart.frame =
          platform::Rect{{static_cast<double>(c_.below(30)), static_cast<double>(c_.below(20))},
                         {70, 20 + static_cast<double>(c_.below(20))}};
      chart.background = static_cast<int>(c_.below(kPrivacyBrightColours));
      const std::uint32_t tallest = 30 + c_.below(50);
      addBars(chart, 3 + c_.below(2), tallest, platform::Point{4, 6}, 16);
      holder.children.push_back(std::move(chart));
    }
    const std::uint32_t others = (holder.children.empty() ? 1 : 0) + c_.below(3);
    for (std::uint32_t i = 0; i < others && nodes_ < kMaxNodes; ++i) {
      PrivacyNode child = node(2, false);
      // A view is built beside the holder and its layer borrowed into it; a stand-alone layer is
      // the holder's own.
      child.borrowed = child.kind != Kind::textLayer && child.kind != Kind::imageLayer &&
                       (holder.kind == Kind::holderLayer || c_.percent(70));
      holder.children.push_back(std::move(child));
    }
    return holder;
  }

  // Wrapped content: some views are wrapped for masking, and so masked with all below them, and
  // laid out again after the wrapping. Stand-alone layers have no view to wrap; a turned or scaled
  // view has no frame of its own to wrap it at.
  void wrapForMask(PrivacyNode& n) {
    static constexpr PrivacyNode::Relayout kRelayouts[]{
        PrivacyNode::Relayout::move, PrivacyNode::Relayout::grow, PrivacyNode::Relayout::overflow};
    static constexpr double kBy[]{-30, 12, 40};
    if (n.kind == Kind::textLayer || n.kind == Kind::imageLayer || n.transform != 0 ||
        !c_.percent(12))
      return;
    n.wrapped = c_.pick(kRelayouts);
    n.relayoutBy = c_.pick(kBy);
    n.masked = true;
  }

  // Recycled views: a header unmasked by its wrapper, holding labels; some of them leave it again.
  // Inside the wrapper its labels show under every text level; a label that left is judged by the
  // level like any other.
  PrivacyNode recycledHeader() {
    PrivacyNode header;
    ++nodes_;
    header.kind = Kind::container;
    header.unmaskWrapped = true;
    header.frame = platform::Rect{{static_cast<double>(c_.below(40)), coordinate()},
                                  {static_cast<double>(60 + c_.below(100)), 24 + length() / 2}};
    header.background = c_.percent(50) ? static_cast<int>(c_.below(kPrivacyColours)) : -1;
    const std::uint32_t labels = 1 + c_.below(3);
    for (std::uint32_t i = 0; i < labels; ++i) {
      PrivacyNode label;
      const std::size_t id = ++nodes_;
      label.kind = Kind::label;
      label.frame = platform::Rect{{coordinate() / 2, coordinate() / 2}, {length(), 10 + length()}};
      label.token = "Tk" + std::to_string(id) + "z";
      words(label);
      label.ink = static_cast<int>(c_.below(kPrivacyBrightColours));
      label.fontSize = 17;
      label.lines = static_cast<int>(c_.below(3));
      label.leaves = i == 0 || c_.percent(40);
      label.masked = label.leaves && masks(Kind::label);
      header.children.push_back(std::move(label));
    }
    return header;
  }

  // Container subclasses: makes a plain container, now and then, a host's subclass of a framework
  // container drawing a text of its own, which fails closed with everything below it. Bases whose
  // wireframe recorder walks the subviews (scroll views, navigation and tab bars) are taken only
  // for a node without children: a wireframe records those children by their own verdicts.
  void subclassContainer(PrivacyNode& n, std::size_t id) {
    using Container = PrivacyNode::Container;
    static constexpr Container kHolding[]{Container::stack, Container::effect, Container::toolbar,
                                          Container::progress};
    static constexpr Container kAny[]{
        Container::stack,  Container::effect,        Container::toolbar, Container::progress,
        Container::scroll, Container::navigationBar, Container::tabBar};
    if (n.kind != Kind::container || !c_.percent(40)) return;
    n.kind = Kind::hostContainer;
    n.container = n.children.empty() ? c_.pick(kAny) : c_.pick(kHolding);
    n.token = "Tk" + std::to_string(id) + "z";
    words(n);
    n.masked = true;
    if (n.background >= kPrivacyBrightColours)
      n.background = static_cast<int>(c_.below(kPrivacyBrightColours));
  }

  // A marked card on the screen, below what a cover puts on top.
  PrivacyNode markedCard() {
    PrivacyNode card;
    ++nodes_;
    card.kind = Kind::marked;
    card.masked = true;
    // Most of the screen, as an account's member card is: what a cover draws lies over it.
    card.frame = platform::Rect{
        {static_cast<double>(c_.below(20)), static_cast<double>(c_.below(30))},
        {static_cast<double>(120 + c_.below(50)), static_cast<double>(100 + c_.below(70))}};
    card.background = static_cast<int>(c_.below(kPrivacyBrightColours));
    const std::uint32_t children = c_.below(3);
    for (std::uint32_t i = 0; i < children && nodes_ < kMaxNodes; ++i)
      card.children.push_back(node(2, true));
    return card;
  }

  // An opaque view over the window (all of it for a presented controller's view) holding views
  // of its own.
  PrivacyNode cover(bool fullScreen) {
    static constexpr platform::Rect kAreas[]{
        {{0, 0}, kPrivacyTreeWindow}, {{0, 0}, {160, 100}}, {{0, 30}, {160, 130}}};
    PrivacyNode n;
    ++nodes_;
    n.kind = Kind::container;
    n.frame = fullScreen ? kAreas[0] : c_.pick(kAreas);
    n.background = static_cast<int>(c_.below(kPrivacyColours));
    n.clips = c_.percent(30);
    const std::uint32_t children = 1 + c_.below(3);
    inCover_ = true;
    for (std::uint32_t i = 0; i < children; ++i) n.children.push_back(node(2, false));
    inCover_ = false;
    return n;
  }

  // Symbol photos: the kind among those a node may be.
  void symbolPhotoKinds(std::vector<Kind>& kinds) const {
    if (has(PrivacyDimension::symbolPhotos)) kinds.push_back(Kind::symbolImageView);
  }
  // Symbol photos: where the photo is painted (the layer's contents, or the background).
  void symbolPhoto(PrivacyNode& n) {
    if (n.kind != Kind::symbolImageView) return;
    n.pattern = c_.percent(50) ? PrivacyNode::Pattern::background : PrivacyNode::Pattern::none;
  }

  // Text on patterns: some trees are a card alone on the screen (no other mask may lie over its
  // labels), the whole window or a part, whose background or border tiles a photo of its text,
  // holding labels at fixed places; a label its text level shows is `shownText`.
  void textOnPattern(PrivacyTree& tree) {
    if (!has(PrivacyDimension::textOnPatterns) || tree.cover != PrivacyTree::Cover::none ||
        !c_.percent(25))
      return;
    static constexpr platform::Rect kCards[]{
        {{0, 0}, kPrivacyTreeWindow}, {{6, 14}, {148, 120}}, {{20, 30}, {130, 110}}};
    static constexpr platform::Rect kLabels[]{{{6, 8}, {120, 24}}, {{6, 52}, {120, 44}}};
    static constexpr double kFonts[]{11, 14, 17};
    PrivacyNode card;
    card.kind = Kind::patterned;
    card.frame = c_.pick(kCards);
    card.pattern = c_.percent(75) ? PrivacyNode::Pattern::background : PrivacyNode::Pattern::border;
    card.cornerRadius = c_.percent(30) ? 10 : 0;
    card.clips = c_.percent(30);
    card.token = "Tk" + std::to_string(++nodes_) + "z";
    words(card);
    card.fontSize = c_.pick(kFonts);
    card.ink = static_cast<int>(c_.below(kPrivacyBrightColours));
    card.imageMasked = imagesMasked();
    const std::uint32_t labels = 1 + c_.below(std::size(kLabels));
    for (std::uint32_t i = 0; i < labels; ++i) {
      PrivacyNode label;
      label.kind = Kind::label;
      label.frame = kLabels[i];
      label.token = "Tk" + std::to_string(++nodes_) + "z";
      words(label);
      // The token last: the words after it could read as an account number to the personal-data
      // scan, which would then mask the text rightly.
      for (std::string* text : {&label.text, &label.textB}) {
        if (text->size() > label.token.size())
          *text = text->substr(label.token.size() + 1) + " " + label.token;
      }
      label.fontSize = c_.pick(kFonts);
      label.lines = i == 0 ? 1 : 0;
      label.ink = static_cast<int>(c_.below(kPrivacyBrightColours));
      label.masked = masks(Kind::label);
      label.shownText = !label.masked;
      card.children.push_back(std::move(label));
    }
    tree.roots = {std::move(card)};
  }

  bool masks(Kind kind) const {
    using Level = VernaloScreenRecordingTextPrivacy;
    switch (kind) {
      case Kind::marked:
      case Kind::vault:
      case Kind::secureField:
      case Kind::webView:
      case Kind::hostView:  // drawing of its own the policy cannot judge: fails closed
      case Kind::hostContainer:
        return true;
      case Kind::label:
      case Kind::segmented:
        return level_ == Level::maskAll;
      case Kind::field:
      case Kind::textView:
      case Kind::textLayer:
      case Kind::placeholder:
      case Kind::picker:
        return level_ != Level::allow;
      case Kind::imageView:
      case Kind::hostImageView:
      case Kind::imageLayer:
        return imagesMasked();
      // Its symbol shows but under images MaskAll; the photo it paints besides is masked by
      // either image level (imageMasked).
      case Kind::symbolImageView:
        return images_ == VernaloScreenRecordingImagePrivacy::maskAll;
      case Kind::container:
      case Kind::navigationBar:
      case Kind::toolbar:
      case Kind::tabBar:
      case Kind::maskedByText:
      case Kind::patterned:
      case Kind::holderLayer:
        return false;
    }
    return true;
  }

  // What a shown view draws as text that the levels mask.
  bool textMaskedByLevel(Kind kind) const {
    using Level = VernaloScreenRecordingTextPrivacy;
    switch (kind) {
      case Kind::navigationBar:
      case Kind::toolbar:
      case Kind::tabBar:
        return level_ == Level::maskAll;
      case Kind::maskedByText:
        return level_ != Level::allow;
      // A host's own drawing is masked wherever its view's text or images are.
      case Kind::hostImageView:
        return level_ == Level::maskAll || imagesMasked();
      default:
        return false;
    }
  }

  // Cover drawings: now and then the cover draws the marked card below it itself.
  void coverDrawsTheCard(PrivacyTree& tree) {
    if (tree.cover == PrivacyTree::Cover::none || !c_.percent(50)) return;
    static constexpr PrivacyTree::CoverDraws kDraws[]{PrivacyTree::CoverDraws::borrowedCard,
                                                      PrivacyTree::CoverDraws::header,
                                                      PrivacyTree::CoverDraws::thumbnail};
    tree.coverDraws = c_.pick(kDraws);
  }

  // Marked masks: now and then a shown container of the tree takes a bright fill and, as its layer
  // mask, the layer of a marked chart of two to five bars built just before it.
  void maskWithMarkedCharts(PrivacyTree& tree) {
    const auto visit = [this](const auto& self, PrivacyNode& n) -> void {
      if (n.kind == Kind::container && !n.masked && c_.percent(15)) {
        PrivacyNode chart;
        chart.kind = Kind::marked;
        chart.masked = true;
        chart.frame = platform::Rect{
            {static_cast<double>(c_.below(12)) - 2, static_cast<double>(c_.below(12)) - 2},
            {static_cast<double>(20 + c_.below(120)), static_cast<double>(20 + c_.below(100))}};
        if (c_.percent(30)) chart.background = static_cast<int>(c_.below(kPrivacyBrightColours));
        chart.clips = c_.percent(30);
        const std::uint32_t bars = 2 + c_.below(4);
        for (std::uint32_t i = 0; i < bars; ++i) {
          PrivacyNode bar;
          bar.kind = Kind::container;
          bar.masked = false;
          const double height = 4 + static_cast<double>(c_.below(90));
          bar.frame = platform::Rect{{4 + 14.0 * i, chart.frame.height() - height}, {10, height}};
          bar.background = static_cast<int>(c_.below(kPrivacyBrightColours));
          chart.children.push_back(std::move(bar));
        }
        n.maskView = std::make_shared<const PrivacyNode>(std::move(chart));
        // What shows in the chart's shape is bright, like masked content.
        n.background = static_cast<int>(c_.below(kPrivacyBrightColours));
      }
      for (auto& child : n.children) self(self, child);
    };
    // A cover's own view stays a plain opaque view; the views it holds may take a mask.
    for (std::size_t i = 0; i < tree.roots.size(); ++i) {
      if (tree.cover != PrivacyTree::Cover::none && i + 1 == tree.roots.size()) {
        for (auto& child : tree.roots[i].children) visit(visit, child);
      } else {
        visit(visit, tree.roots[i]);
      }
    }
  }

  // A chart's bars: `bars` plain views 10 points wide, `step` apart from `first` (their top left),
  // in bright colours, hanging into `into`. The first and the last are `tallest` high for both
  // secrets; secret B gives each bar between them another height no taller.
  void addBars(PrivacyNode& into, std::uint32_t bars, std::uint32_t tallest, platform::Point first,
               double step) {
    for (std::uint32_t i = 0; i < bars; ++i) {
      PrivacyNode bar;
      ++nodes_;
      bar.kind = Kind::container;
      const bool edge = i == 0 || i + 1 == bars;
      const double a = edge ? tallest : 4 + c_.below(tallest - 4);
      const double b = edge ? tallest : 4 + c_.below(tallest - 4);
      bar.frame = platform::Rect{{first.x + step * i, first.y}, {10, a}};
      bar.frameB = platform::Rect{{first.x + step * i, first.y}, {10, b}};
      bar.background = static_cast<int>(c_.below(kPrivacyBrightColours));
      into.children.push_back(std::move(bar));
    }
  }

  // Overhanging charts: now and then a marked or wrapped card on a bright backdrop beneath the
  // screen's other views holds a plot of three to five bars hanging past it. The first and the last
  // bar are the tallest, the same for both secrets; secret B gives each bar between them another
  // height no taller. The whole chart stays inside the window.
  void overhangingChart(PrivacyTree& tree) {
    if (tree.any([](const PrivacyNode& n) { return n.shownText; }) || !c_.percent(25)) return;
    PrivacyNode card;
    ++nodes_;
    card.kind = Kind::marked;
    card.masked = true;
    card.frame = platform::Rect{
        {4 + static_cast<double>(c_.below(20)), 4 + static_cast<double>(c_.below(16))},
        {110, 20 + static_cast<double>(c_.below(20))}};
    card.background = static_cast<int>(c_.below(kPrivacyBrightColours));
    if (c_.percent(40)) {
      // Wrapped, then laid out again as the host does: set elsewhere or grown.
      card.kind = Kind::container;
      card.wrapped = c_.percent(50) ? PrivacyNode::Relayout::move : PrivacyNode::Relayout::grow;
      card.relayoutBy = 8;
    }
    PrivacyNode plot;
    ++nodes_;
    plot.kind = Kind::container;
    // Inside the card at its top, or pulled down past its bottom edge.
    const double plotY = c_.percent(50) ? 4 : card.frame.height() - 6;
    plot.frame = platform::Rect{{6, plotY}, {98, 12}};
    plot.transform = c_.percent(30) ? 1 : 0;  // scaled down about its centre
    const std::uint32_t tallest = 30 + c_.below(60);
    addBars(plot, 3 + c_.below(3), tallest, platform::Point{4, 0}, 18);
    if (has(PrivacyDimension::lateClips) && c_.percent(40)) {
      // The card the bars stand past, or the plot they hang out of, clipped after the commit.
      (c_.percent(50) ? card : plot).late = PrivacyNode::Late::clip;
    }
    card.children.push_back(std::move(plot));
    // On a bright backdrop, where a mask's black shows its shape (the window is black).
    PrivacyNode backdrop;
    ++nodes_;
    backdrop.kind = Kind::container;
    backdrop.frame = platform::Rect{{0, 0}, kPrivacyTreeWindow};
    backdrop.background = static_cast<int>(c_.below(kPrivacyBrightColours));
    backdrop.children.push_back(std::move(card));
    tree.roots.insert(tree.roots.begin(), std::move(backdrop));
  }

  PrivacyChoices& c_;
  PrivacyDimensions dimensions_;
  VernaloScreenRecordingTextPrivacy level_ = VernaloScreenRecordingTextPrivacy::allow;
  VernaloScreenRecordingImagePrivacy images_ = VernaloScreenRecordingImagePrivacy::allow;
  std::size_t nodes_ = 0;
  bool inCover_ = false;  // generating what a cover draws itself
};

// The text of a host's own drawing, set through Pango straight on the context's cairo handle (not
// through the platform's text drawing, which reports what it draws).
inline void drawThroughPango(platform::GraphicsContext& context, const std::string& text,
                             double fontSize, const platform::Color& ink, platform::Rect bounds) {
  if (text.empty() || !(bounds.width() > 0)) return;
  cairo_t* cairo = context.cairo();
  PangoLayout* layout = pango_cairo_create_layout(cairo);
  PangoFontDescription* font = pango_font_description_from_string(platform::Font::kSystemFamily);
  pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, static_cast<int>(bounds.width() * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  cairo_save(cairo);
  context.setSource(ink);
  cairo_move_to(cairo, bounds.minX(), bounds.minY());
  pango_cairo_show_layout(cairo, layout);
  cairo_restore(cairo);
  pango_font_description_free(font);
  g_object_unref(layout);
}

// A view of the host's own type (an image view, a platform container, a plain view) that draws
// its text itself, as a card or a badge of an app does.
template <class Base>
class PrivacyHostDrawn final : public Base {
 public:
  PrivacyHostDrawn(platform::Rect frame, std::string text, double fontSize, platform::Color ink)
      : Base(frame), text_(std::move(text)), fontSize_(fontSize), ink_(std::move(ink)) {}

  void drawContent(platform::GraphicsContext& context, platform::Rect bounds) const override {
    Base::drawContent(context, bounds);
    drawThroughPango(context, text_, fontSize_, ink_, bounds);
  }

 private:
  std::string text_;
  double fontSize_;
  platform::Color ink_;
};

// Container subclasses: the text set line by line with cairo's own text calls, straight on the
// context's cairo handle, over the container's own drawing.
template <class Base>
class PrivacyCairoDrawn final : public Base {
 public:
  PrivacyCairoDrawn(platform::Rect frame, std::string text, double fontSize, platform::Color ink)
      : Base(frame), text_(std::move(text)), fontSize_(fontSize), ink_(std::move(ink)) {}

  void drawContent(platform::GraphicsContext& context, platform::Rect bounds) const override {
    Base::drawContent(context, bounds);
    if (text_.empty()) return;
    cairo_t* cairo = context.cairo();
    cairo_save(cairo);
    context.setSource(ink_);
    cairo_select_font_face(cairo, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cairo, fontSize_);
    double y = bounds.minY() + fontSize_;
    for (std::size_t at = 0; at <= text_.size(); y += fontSize_ * 1.2) {
      const std::size_t end = std::min(text_.find('\n', at), text_.size());
      const std::string line = text_.substr(at, end - at);
      cairo_move_to(cairo, bounds.minX(), y);
      cairo_show_text(cairo, line.c_str());
      at = end + 1;
    }
    cairo_restore(cairo);
  }

 private:
  std::string text_;
  double fontSize_;
  platform::Color ink_;
};

inline std::shared_ptr<platform::View> privacyContainerSubclass(PrivacyNode::Container container,
                                                                platform::Rect frame,
                                                                const std::string& text,
                                                                double fontSize,
                                                                const platform::Color& ink) {
  using Container = PrivacyNode::Container;
  switch (container) {
    case Container::none:
    case Container::stack:
      return std::make_shared<PrivacyCairoDrawn<platform::StackView>>(frame, text, fontSize, ink);
    case Container::scroll:
      return std::make_shared<PrivacyCairoDrawn<platform::ScrollView>>(frame, text, fontSize, ink);
    case Container::effect:
      return std::make_shared<PrivacyCairoDrawn<platform::VisualEffectView>>(frame, text, fontSize,
                                                                             ink);
    case Container::navigationBar:
      return std::make_shared<PrivacyCairoDrawn<platform::NavigationBar>>(frame, text, fontSize,
                                                                          ink);
    case Container::toolbar:
      return std::make_shared<PrivacyCairoDrawn<platform::Toolbar>>(frame, text, fontSize, ink);
    case Container::tabBar:
      return std::make_shared<PrivacyCairoDrawn<platform::TabBar>>(frame, text, fontSize, ink);
    case Container::progress:
      return std::make_shared<PrivacyCairoDrawn<platform::ProgressView>>(frame, text, fontSize,
                                                                         ink);
  }
  return nullptr;
}

// How a tree is drawn: holding secret A (0) or B (1), with or without its masked content, and
// with or without the text its level shows on a pattern (`shownText`).
struct PrivacyDrawing {
  int secret = 0;
  bool withMasked = true;
  bool withShown = true;
};

// Builds a tree into a new key window of kPrivacyTreeWindow in the dark appearance (what bars and
// controls draw is light on dark, as masked content is), committed (laid out first, as a commit
// does); then makes the nodes' late changes, not committed. Without masked content, the masked
// nodes are transparent, masked text is emptied and masked images are left out, but for an image
// painted beneath what is drawn on it, which masked is painted flat in every drawing alike (the
// two secrets' frames prove nothing of it shows). Without shown text, the text of `shownText`
// nodes is emptied.
class PrivacyTreeBuilder {
 public:
  static std::shared_ptr<platform::Window> build(const PrivacyTree& tree, PrivacyDrawing drawing) {
    auto window = platform::Window::make(platform::Rect{{0, 0}, kPrivacyTreeWindow});
    window->setOverrideUserInterfaceStyle(platform::UserInterfaceStyle::dark);
    window->setBackgroundColor(std::make_shared<const platform::Color>(platform::Color::black()));
    Build b{drawing, {}, {}};
    const bool presented = tree.cover == PrivacyTree::Cover::presented && !tree.roots.empty();
    const std::size_t screenRoots = tree.roots.size() - (presented ? 1 : 0);
    platform::View* screen = window.get();
    std::shared_ptr<platform::ViewController> presenter;
    if (presented) {
      presenter = platform::ViewController::make();
      window->setRootViewController(presenter);
      screen = presenter->view().get();
    }
    for (std::size_t i = 0; i < screenRoots; ++i) add(*screen, tree.roots[i], false, b);
    window->makeKeyAndVisible();
    if (presented) {
      const PrivacyNode& cover = tree.roots.back();
      auto sheet = platform::ViewController::make();
      sheet->setModalPresentationStyle(
          platform::ViewController::ModalPresentationStyle::fullScreen);
      platform::View& view = *sheet->view();
      if (cover.background >= 0) view.setBackgroundColor(colour(cover.background));
      view.setClipsToBounds(cover.clips);
      for (const auto& child : cover.children) add(view, child, false, b);
      presenter->present(sheet, false);
    }
    drawTheCardInTheCover(tree, *window);
    platform::Transaction::commit();
    if (!b.slides.empty()) {
      for (const auto& slide : b.slides) slide();
      // Half way through the second: the pass sees the holders mid-slide.
      if (auto manual = std::dynamic_pointer_cast<platform::ManualClock>(platform::Clock::shared()))
        manual->advance(std::chrono::milliseconds(500));
      platform::Transaction::commit();
    }
    for (const auto& change : b.late) change();
    return window;
  }

 private:
  struct Build {
    PrivacyDrawing drawing;
    std::vector<std::function<void()>> late;
    std::vector<std::function<void()>> slides;  // started after the first commit
  };

  // Animated holders: slides `layer` (and so all it holds) as `n` says, once the tree is committed.
  static void slideLater(const PrivacyNode& n, const std::shared_ptr<platform::Layer>& layer,
                         Build& b) {
    if (n.slide == 0) return;
    const platform::Point by = kPrivacySlides[(n.slide - 1) % std::size(kPrivacySlides)];
    b.slides.push_back([layer, by] {
      const platform::Point from = layer->position();
      const platform::Point to{from.x + by.x, from.y + by.y};
      layer->setPosition(to);
      platform::BasicAnimation along;
      along.keyPath = "position";
      along.fromValue = from;
      along.toValue = to;
      along.duration = std::chrono::seconds(1);
      layer->addAnimation(std::move(along), "slide");
    });
  }

  // A header that draws another view with drawHierarchy inside its own bounds: where that view
  // is on the screen (a frosted header drawing what lies behind it), or at `at` (a thumbnail). An
  // image view of the host's type, so its own drawing is judged by the image level.
  class BackdropHeader final : public platform::ImageView {
   public:
    BackdropHeader(platform::Rect frame, std::weak_ptr<platform::View> behind,
                   std::optional<platform::Rect> at)
        : ImageView(frame), behind_(std::move(behind)), at_(at) {}
    void drawContent(platform::GraphicsContext& context, platform::Rect bounds) const override {
      ImageView::drawContent(context, bounds);
      if (const auto behind = behind_.lock()) {
        (void)behind->drawHierarchy(at_.value_or(behind->convertRectTo(behind->bounds(), this)),
                                    false);
      }
    }

   private:
    std::weak_ptr<platform::View> behind_;
    std::optional<platform::Rect> at_;
  };

  // Cover drawings: the marked card (the screen's last view below the cover) drawn by the cover
  // itself, its layer borrowed into the cover's or drawn by a header over the cover's top.
  static void drawTheCardInTheCover(const PrivacyTree& tree, platform::Window& window) {
    if (tree.cover == PrivacyTree::Cover::none ||
        tree.coverDraws == PrivacyTree::CoverDraws::nothing)
      return;
    std::shared_ptr<platform::View> card, cover;
    if (tree.cover == PrivacyTree::Cover::presented) {
      const auto presenter = window.rootViewController();
      const auto sheet = presenter ? presenter->presentedViewController() : nullptr;
      if (!sheet || presenter->view()->subviews().empty()) return;
      card = presenter->view()->subviews().back();
      cover = sheet->view();
    } else {
      const auto& views = window.subviews();
      if (views.size() < 2) return;
      card = views[views.size() - 2];
      cover = views.back();
    }
    if (tree.coverDraws == PrivacyTree::CoverDraws::borrowedCard) {
      cover->layer()->addSublayer(card->layer());
    } else {
      const platform::Rect top{{0, 0}, {cover->bounds().width(), 70}};
      const std::optional<platform::Rect> at =
          tree.coverDraws == PrivacyTree::CoverDraws::thumbnail
              ? std::optional(platform::Rect{{10, 8}, {90, 56}})
              : std::nullopt;
      cover->addSubview(std::make_shared<BackdropHeader>(top, card, at));
    }
  }

  // Marked masks: the marked chart built in `parent` just before `view`, its layer then `view`'s
  // layer mask.
  static void maskWithChart(platform::View& parent, platform::View& view, const PrivacyNode& chart,
                            bool hides, Build& b) {
    if (auto marked = add(parent, chart, hides, b)) view.layer()->setMask(marked->layer());
  }

  static std::shared_ptr<const platform::Color> colour(int index) {
    return std::make_shared<const platform::Color>(privacyPalette(index));
  }

  // The text as an image: its lines set in the node's font and ink on a clear ground, at most 200
  // points wide.
  static std::optional<platform::Image> textImage(const std::string& text, double fontSize,
                                                  const platform::Color& ink) {
    if (text.empty()) return std::nullopt;
    platform::TextStyle style;
    style.font = platform::Font::systemFont(std::max(fontSize, 8.0));
    style.color = ink;
    style.numberOfLines = 0;
    style.lineBreakMode = platform::LineBreakMode::byWordWrapping;
    const platform::Size size = platform::measureText(text, style, 200);
    constexpr double kScale = 2;
    const int width = static_cast<int>(std::ceil(size.width + 2) * kScale);
    const int height = static_cast<int>(std::ceil(size.height + 2) * kScale);
    auto bitmap = platform::BitmapContext::create(width, height, kScale);
    if (!bitmap) return std::nullopt;
    platform::drawText((*bitmap)->context(), text, style, platform::Rect{{1, 1}, size});
    return (*bitmap)->makeImage();
  }

  // Symbol photos: an image view showing a symbol image, the text as a photo in its layer's
  // contents unless the background is to tile it.
  static std::shared_ptr<platform::View> symbolPhotoView(const PrivacyNode& n,
                                                         const std::string& text,
                                                         const platform::Color& ink) {
    auto view = platform::ImageView::make(
        n.frame, platform::Image::systemSymbol("star.fill", std::max(n.fontSize, 8.0)));
    if (n.pattern != PrivacyNode::Pattern::none) return view;
    if (auto image = textImage(text, n.fontSize, ink))
      view->layer()->setContents(std::make_shared<const platform::Image>(std::move(*image)));
    return view;
  }

  // Adds `n` to `parent`; `hides`: a node above it is masked as a whole. Returns the node's view
  // (none for a stand-alone layer).
  static std::shared_ptr<platform::View> add(platform::View& parent, const PrivacyNode& n,
                                             bool hides, Build& b) {
    using Kind = PrivacyNode::Kind;
    const bool withMasked = b.drawing.withMasked;
    const bool secretB = b.drawing.secret == 1;
    if (secretB && n.frameB && (hides || n.masked)) {
      // Secret B's data puts the node elsewhere.
      PrivacyNode moved = n;
      moved.frame = *n.frameB;
      moved.frameB.reset();
      return add(parent, moved, hides, b);
    }
    hides = hides || n.masked;
    // Masked content left out stays in its place, transparent: the stacking order of everything
    // else is the same in both drawings.
    const bool leftOut = n.masked && !withMasked;
    const double alpha = leftOut ? 0 : n.alpha;
    // Secret B: whatever is masked holds other text, other images and other colours.
    std::string text = n.text;
    if (secretB && (hides || n.textMasked || n.imageMasked)) {
      text = n.textB;
    } else if (secretB && n.maskedText) {
      text.replace(text.find(n.email), n.email.size(), n.emailB);
    }
    if ((n.maskedText || n.textMasked || (n.imageMasked && !n.paintsImageBeneath())) && !withMasked)
      text.clear();
    if (n.shownText && !b.drawing.withShown) text.clear();
    const auto shifted = [&](int index) {
      return secretB && hides && index >= 0 && index < kPrivacyBrightColours
                 ? (index + 1) % kPrivacyBrightColours
                 : index;
    };
    const int background = shifted(n.background);
    const int ink = shifted(n.ink);
    const platform::Color& inkColour = privacyPalette(ink);

    if (n.kind == Kind::holderLayer) {
      auto layer = platform::Layer::make();
      layer->setFrame(n.frame);
      layer->setOpacity(alpha);
      layer->setHidden(n.hidden);
      layer->setMasksToBounds(n.clips);
      if (background >= 0) layer->setBackgroundColor(colour(background));
      parent.layer()->addSublayer(layer);
      for (const auto& child : n.children) {
        // A view is built beside the holder, its layer borrowed; a stand-alone layer is its own.
        if (auto view = add(parent, child, hides, b)) {
          layer->addSublayer(view->layer());
        } else if (!parent.layer()->sublayers().empty()) {
          layer->addSublayer(parent.layer()->sublayers().back());
        }
      }
      slideLater(n, layer, b);
      return nullptr;
    }
    if (n.kind == Kind::textLayer || n.kind == Kind::imageLayer) {
      std::shared_ptr<platform::Layer> layer;
      if (n.kind == Kind::textLayer) {
        auto textLayer = platform::TextLayer::make();
        textLayer->setString(text);
        textLayer->setFontSize(n.fontSize);
        textLayer->setWrapped(n.lines != 1);
        textLayer->setForegroundColor(colour(ink));
        layer = textLayer;
      } else {
        layer = platform::Layer::make();
        if (auto image = textImage(text, n.fontSize, inkColour))
          layer->setContents(std::make_shared<const platform::Image>(std::move(*image)));
      }
      layer->setFrame(n.frame);
      layer->setOpacity(alpha);
      layer->setHidden(n.hidden);
      layer->setMasksToBounds(n.clips);
      if (background >= 0) layer->setBackgroundColor(colour(background));
      parent.layer()->addSublayer(layer);
      if (n.late == PrivacyNode::Late::contents) {
        b.late.push_back([layer] { layer->setContents(nullptr); });
      } else if (n.late != PrivacyNode::Late::none) {
        b.late.push_back([layer] {
          layer->setPosition(platform::Point{layer->position().x + 17, layer->position().y + 23});
        });
      }
      return nullptr;
    }
    std::shared_ptr<platform::View> view;
    switch (n.kind) {
      case Kind::label: {
        auto label = platform::Label::make(n.frame, text);
        label->setFont(platform::Font::systemFont(n.fontSize));
        label->setTextColor(colour(ink));
        label->setNumberOfLines(n.lines);
        view = label;
        break;
      }
      case Kind::field:
      case Kind::secureField: {
        auto field = platform::TextField::make(n.frame);
        field->setText(text);
        field->setFont(platform::Font::systemFont(n.fontSize));
        field->setTextColor(colour(ink));
        field->setSecureTextEntry(n.kind == Kind::secureField);
        view = field;
        break;
      }
      case Kind::textView: {
        auto textView = platform::TextView::make(n.frame);
        textView->setText(text);
        textView->setFont(platform::Font::systemFont(n.fontSize));
        textView->setTextColor(colour(ink));
        view = textView;
        break;
      }
      case Kind::webView:
        view = platform::WebView::make(n.frame);
        break;
      case Kind::navigationBar: {
        auto bar = platform::NavigationBar::make(n.frame);
        if (n.lines % 2 == 0) {
          bar->setTitle(text);
        } else {
          bar->setBackTitle(text);
        }
        view = bar;
        break;
      }
      case Kind::toolbar:
        view = platform::Toolbar::make(n.frame, {text});
        break;
      case Kind::tabBar:
        view = platform::TabBar::make(n.frame, {platform::TabBarItem{text, std::nullopt}});
        break;
      case Kind::placeholder: {
        auto field = platform::TextField::make(n.frame);
        field->setPlaceholder(text);
        field->setFont(platform::Font::systemFont(n.fontSize));
        view = field;
        break;
      }
      case Kind::segmented:
        view = platform::SegmentedControl::make(n.frame, {text, "Orders"});
        break;
      case Kind::picker: {
        auto picker = platform::PickerView::make(n.frame);
        picker->setComponents({{text, "Beta"}});
        view = picker;
        break;
      }
      case Kind::maskedByText: {
        view = platform::View::make(n.frame);
        auto mask = platform::TextLayer::make();
        mask->setString(text);
        mask->setFontSize(n.fontSize);
        mask->setWrapped(n.lines != 1);
        mask->setFrame(platform::Rect{{0, 0}, n.frame.size});
        view->layer()->setMask(mask);
        break;
      }
      case Kind::vault:
        view = platform::View::make(n.frame,
                                    platform::ClassRegistry::shared().define(
                                        kPrivacyTreeVaultClass, platform::ClassRegistry::kView,
                                        {.bundleIdentifier = "com.example.privacytrees"}));
        break;
      case Kind::imageView:
        view = platform::ImageView::make(n.frame, textImage(text, n.fontSize, inkColour));
        break;
      case Kind::hostImageView:
        view = std::make_shared<PrivacyHostDrawn<platform::ImageView>>(n.frame, text, n.fontSize,
                                                                       inkColour);
        break;
      case Kind::hostContainer:
        view = n.container != PrivacyNode::Container::none
                   ? privacyContainerSubclass(n.container, n.frame, text, n.fontSize, inkColour)
                   : std::make_shared<PrivacyHostDrawn<platform::StackView>>(n.frame, text,
                                                                             n.fontSize, inkColour);
        break;
      case Kind::hostView:
        view = std::make_shared<PrivacyHostDrawn<platform::View>>(n.frame, text, n.fontSize,
                                                                  inkColour);
        break;
      case Kind::symbolImageView:
        view = symbolPhotoView(n, text, inkColour);
        break;
      default:
        view = platform::View::make(n.frame);
        break;
    }
    if (n.maskView) maskWithChart(parent, *view, *n.maskView, hides, b);
    if (n.kind == Kind::marked) view->setScreenRecordingMask(true);
    if (n.boundsOrigin != platform::Point{}) {
      view->setBounds(platform::Rect{n.boundsOrigin, view->bounds().size});
    }
    static const platform::AffineTransform kTransforms[]{
        platform::AffineTransform::identity(), platform::AffineTransform::scale(0.5, 0.7),
        platform::AffineTransform::scale(1.6, 1.3), platform::AffineTransform::rotation(0.5)};
    if (n.transform != 0) view->setTransform(kTransforms[n.transform % 4]);
    if (n.sublayerTransform != 0) {
      static const platform::AffineTransform kSublayerTransforms[]{
          platform::AffineTransform::identity(), platform::AffineTransform::translation(15, 25),
          platform::AffineTransform::scale(0.8, 0.8), platform::AffineTransform::rotation(0.3)};
      view->layer()->setSublayerTransform(
          platform::Transform3D::fromAffine(kSublayerTransforms[n.sublayerTransform % 4]));
    }
    view->setAlpha(alpha);
    view->setHidden(n.hidden);
    view->setClipsToBounds(n.clips);
    if (n.cornerRadius > 0) view->layer()->setCornerRadius(n.cornerRadius);
    if (background >= 0) view->setBackgroundColor(colour(background));
    if (n.pattern != PrivacyNode::Pattern::none) {
      if (auto image = textImage(text, n.fontSize, inkColour)) {
        auto paint =
            std::make_shared<const platform::Color>(platform::Color::pattern(std::move(*image)));
        if (n.pattern == PrivacyNode::Pattern::background) {
          view->setBackgroundColor(paint);
        } else {
          view->layer()->setBorderWidth(std::max(4.0, n.fontSize / 2));
          view->layer()->setBorderColor(paint);
        }
      }
    }
    parent.addSubview(view);
    switch (n.late) {
      case PrivacyNode::Late::none:
      case PrivacyNode::Late::contents:
        break;
      case PrivacyNode::Late::move:
        b.late.push_back([view] {
          const platform::Rect f = view->frame();
          view->setFrame(platform::Rect{{f.minX() + 17, f.minY() + 23}, f.size});
        });
        break;
      case PrivacyNode::Late::transform:
        b.late.push_back(
            [view] { view->setTransform(platform::AffineTransform::scale(0.6, 1.4)); });
        break;
      case PrivacyNode::Late::scroll:
        b.late.push_back([view] {
          const platform::Rect bounds = view->bounds();
          view->setBounds(platform::Rect{{bounds.minX(), bounds.minY() + 14}, bounds.size});
        });
        break;
      case PrivacyNode::Late::clip:
        b.late.push_back([view, clips = !n.clips] { view->setClipsToBounds(clips); });
        break;
    }
    slideLater(n, view->layer(), b);
    for (const auto& child : n.children) {
      if (!child.borrowed) {
        add(*view, child, hides, b);
        continue;
      }
      // Built where this view was built, drawn inside this view's layer.
      if (auto borrowed = add(parent, child, hides, b))
        view->layer()->addSublayer(borrowed->layer());
    }
    wrap(n, view);
    return view;
  }

  // Wrapped content and recycled views: wraps the built view of `n` as the node says, then makes
  // the host's layout changes of the same turn (before the commit).
  static void wrap(const PrivacyNode& n, const std::shared_ptr<platform::View>& view) {
    using Relayout = PrivacyNode::Relayout;
    if (n.wrapped != Relayout::none) {
      screenRecordingMask(view);
      const platform::Rect f = view->frame();
      const double by = n.relayoutBy;
      if (n.wrapped == Relayout::move) {
        view->setFrame(platform::Rect{{f.minX() + by, f.minY() - by / 2}, f.size});
      } else if (n.wrapped == Relayout::grow || view->subviews().empty()) {
        view->setFrame(platform::Rect{
            f.origin, {std::abs(f.width()) * 1.5 + by, std::abs(f.height()) * 1.5 + by}});
      } else {
        const auto& last = view->subviews().back();
        const platform::Rect bounds = view->bounds();
        last->setFrame(platform::Rect{
            {bounds.maxX() - 12, bounds.maxY() - 12},
            {std::abs(last->frame().width()) + by + 20, std::abs(last->frame().height()) + 20}});
      }
    }
    if (!n.unmaskWrapped) return;
    // The header's subviews are its labels, in the order of its children.
    const auto labels = view->subviews();
    const auto wrapper = screenRecordingUnmask(view);
    const auto holder = wrapper->superview();
    for (std::size_t i = 0; holder && i < labels.size() && i < n.children.size(); ++i) {
      if (!n.children[i].leaves) continue;
      const platform::Rect at = labels[i]->convertRectTo(labels[i]->bounds(), holder.get());
      holder->addSubview(labels[i]);
      labels[i]->setFrame(at);
    }
  }
};

}  // namespace vernalo::testing
