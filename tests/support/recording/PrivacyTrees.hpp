#pragma once
// Random view trees for the privacy property of screen recording: whatever masked content draws
// is covered in the emitted frame, and no masked string reaches a wireframe record.
//
// A tree is generated from a stream of choices (a seed, or the bytes of a fuzz input) as a plain
// description, `PrivacyTree`, which builds into a committed key window twice: as it is, and with
// its masked content left out (masked views with everything below them made transparent, in their
// place; the text of labels, text fields and text layers that show an e-mail address emptied). The
// pixels that differ between the two renders are what the masked content drew.
//
// The trees reach what apps really build: nesting to depth 8; zero and negative sizes; clipping
// and non-clipping parents inside, across and wholly outside their clip; scrolled, scaled and
// turned views; text longer than its frame, multi-line labels, fonts larger than the frame; alpha
// 0, 0.005, 0.5 and 1; hidden views; the mask mark, secure fields, web views, a masked class, the
// text privacy levels and e-mail addresses in text. The full dimensions add what views draw of
// their own beyond a label's text: navigation bars (titles, back titles), toolbars and tab bars
// with their items, text field placeholders, segmented controls, pickers, text layers used as a
// view's layer mask; sublayer transforms; and changes made after the last commit (moves,
// transforms, scrolls), which a pass must commit first or drop. Which content is masked is decided
// here from what the tree holds, never by asking the privacy policy.
//
// Main thread (building); the description itself is a plain value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/EffectViews.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/PickerView.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "platform/ui/controls/ValueControls.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "recording/control/VernaloScreenRecordingEnums.hpp"

namespace vernalo::testing {

// Choices from a seed, or from the bytes of an input (zeros once they run out).
class PrivacyChoices {
 public:
  explicit PrivacyChoices(std::uint64_t seed) : random_(seed), seeded_(true) {}
  explicit PrivacyChoices(std::string_view bytes) : bytes_(bytes) {}

  // A number in [0, n); 0 when n is 0.
  std::uint32_t below(std::uint32_t n) {
    if (n == 0) return 0;
    if (seeded_) return static_cast<std::uint32_t>(random_() % n);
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

 private:
  std::mt19937_64 random_;
  bool seeded_ = false;
  std::string_view bytes_;
  std::size_t at_ = 0;
};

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
    maskedByText,  // a filled view whose layer mask is a text layer
  };
  // A change made after the last commit.
  enum class Late { none, move, transform, scroll };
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
  int background = -1;  // index into the palette; -1 for none
  int ink = 0;          // text colour, index into the palette
  std::string token;    // the node's own word, found in no other node's text
  std::string text;
  std::string email;  // the address the text holds, if any
  double fontSize = 14;
  int lines = 1;
  // Set by the generator: the node is masked as a whole (with everything below it), or only its
  // text is (an address in the text of a node that is shown), or its whole text is (the text
  // level masks what a shown bar or view draws as text).
  bool masked = false;
  bool maskedText = false;
  bool textMasked = false;
  std::vector<PrivacyNode> children;
};

struct PrivacyTree {
  VernaloScreenRecordingTextPrivacy text = VernaloScreenRecordingTextPrivacy::allow;
  std::vector<PrivacyNode> roots;

  // Whether a node changes after the last commit.
  bool changesLate() const {
    const auto visit = [](const auto& self, const PrivacyNode& node) -> bool {
      if (node.late != PrivacyNode::Late::none) return true;
      for (const auto& child : node.children) {
        if (self(self, child)) return true;
      }
      return false;
    };
    for (const auto& root : roots) {
      if (visit(visit, root)) return true;
    }
    return false;
  }

  // The strings no wireframe record may carry: the word of every masked node's text and of the
  // text of everything below it, and every address in text. Under `maskInputs` a shown text
  // field's placeholder is the one masked node whose word a record carries: a screenshot covers
  // the whole field, while a wireframe shows the placeholder as the clear label it is (the app's
  // words, not the user's), scrubbed of addresses like every clear label.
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
  // The first dimensions (views and labels only) draw the trees of the seeds found with them.
  enum class Dimensions { first, full };

  explicit PrivacyTreeGenerator(PrivacyChoices& choices, Dimensions dimensions = Dimensions::full)
      : c_(choices), full_(dimensions == Dimensions::full) {}

  PrivacyTree generate() {
    static constexpr VernaloScreenRecordingTextPrivacy kLevels[]{
        VernaloScreenRecordingTextPrivacy::allow, VernaloScreenRecordingTextPrivacy::allow,
        VernaloScreenRecordingTextPrivacy::maskInputs, VernaloScreenRecordingTextPrivacy::maskAll};
    PrivacyTree tree;
    tree.text = c_.pick(kLevels);
    level_ = tree.text;
    nodes_ = 0;
    const std::uint32_t roots = 1 + c_.below(3);
    for (std::uint32_t i = 0; i < roots; ++i) tree.roots.push_back(node(1, false));
    return tree;
  }

 private:
  static constexpr int kMaxDepth = 8;
  static constexpr int kMaxNodes = 40;

  double coordinate() {
    static constexpr double kPlaces[]{-60, -20, -5, 0, 3, 10, 25, 40, 70, 110, 150, 175, 230};
    return c_.pick(kPlaces) + static_cast<double>(c_.below(8));
  }
  double length() {
    static constexpr double kLengths[]{-12, 0, 0.5, 4, 9, 14, 20, 30, 45, 60, 90, 140, 200};
    return c_.pick(kLengths);
  }
  std::string words(const std::string& token) {
    static constexpr const char* kWords[]{"amber",  "quartz", "velvet",  "harbour", "lantern",
                                          "meadow", "cobalt", "saffron", "thistle", "juniper"};
    std::string out = token;
    const std::uint32_t count = c_.below(12);
    for (std::uint32_t i = 0; i < count; ++i) {
      out += c_.percent(15) ? "\n" : " ";
      out += c_.pick(kWords);
    }
    return out;
  }

  PrivacyNode node(int depth, bool underMasked) {
    using Kind = PrivacyNode::Kind;
    static constexpr Kind kFirstKinds[]{
        Kind::container, Kind::container, Kind::container, Kind::marked,      Kind::vault,
        Kind::label,     Kind::label,     Kind::field,     Kind::secureField, Kind::textLayer};
    static constexpr Kind kKinds[]{
        Kind::container,     Kind::container,   Kind::container, Kind::marked,      Kind::vault,
        Kind::label,         Kind::label,       Kind::field,     Kind::secureField, Kind::textLayer,
        Kind::navigationBar, Kind::toolbar,     Kind::tabBar,    Kind::placeholder, Kind::segmented,
        Kind::picker,        Kind::maskedByText};
    static constexpr double kAlphas[]{1, 1, 1, 0.5, 0.005, 0};
    static constexpr double kFonts[]{6, 11, 14, 17, 28, 40};
    PrivacyNode n;
    const std::size_t id = ++nodes_;
    n.kind = full_ ? c_.pick(kKinds) : c_.pick(kFirstKinds);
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
    if (full_) {
      n.sublayerTransform = c_.percent(10) ? static_cast<int>(1 + c_.below(3)) : 0;
      static constexpr PrivacyNode::Late kLate[]{
          PrivacyNode::Late::move, PrivacyNode::Late::transform, PrivacyNode::Late::scroll};
      if (c_.percent(6)) n.late = c_.pick(kLate);
    }
    n.background = c_.percent(60) ? static_cast<int>(c_.below(kPrivacyColours)) : -1;
    n.ink = static_cast<int>(c_.below(kPrivacyBrightColours));
    n.fontSize = c_.pick(kFonts);
    n.lines = static_cast<int>(c_.below(4));
    const bool texty = n.kind != Kind::container && n.kind != Kind::marked &&
                       n.kind != Kind::vault && n.kind != Kind::webView;
    if (texty) {
      n.token = "Tk" + std::to_string(id) + "z";
      n.text = words(n.token);
      if (c_.percent(35)) {
        n.email = "pt" + std::to_string(id) + ".holder@mail.example.com";
        if (c_.percent(50)) {
          n.text = n.email + " " + n.text;
        } else {
          n.text += " " + n.email;
        }
      }
    }
    n.masked = masks(n.kind);
    // Masked content is drawn bright so that what shows through is seen.
    if (underMasked || n.masked) {
      if (n.background >= kPrivacyBrightColours)
        n.background = static_cast<int>(c_.below(kPrivacyBrightColours));
    }
    n.maskedText = !n.masked && !n.email.empty();
    n.textMasked = !n.masked && textMaskedByLevel(n.kind);
    // The glyphs of a masking text layer show the view's fill: bright, like masked content.
    if (n.kind == Kind::maskedByText && (n.background < 0 || n.background >= kPrivacyBrightColours))
      n.background = static_cast<int>(c_.below(kPrivacyBrightColours));
    const bool holdsViews = n.kind == Kind::container || n.kind == Kind::marked ||
                            n.kind == Kind::vault || n.kind == Kind::label ||
                            n.kind == Kind::field || n.kind == Kind::secureField ||
                            n.kind == Kind::maskedByText;
    if (holdsViews && depth < kMaxDepth) {
      const std::uint32_t children = c_.below(depth <= 2 ? 4 : 3);
      for (std::uint32_t i = 0; i < children && nodes_ < kMaxNodes; ++i)
        n.children.push_back(node(depth + 1, underMasked || n.masked));
    }
    return n;
  }

  bool masks(PrivacyNode::Kind kind) const {
    using Kind = PrivacyNode::Kind;
    using Level = VernaloScreenRecordingTextPrivacy;
    switch (kind) {
      case Kind::marked:
      case Kind::vault:
      case Kind::secureField:
      case Kind::webView:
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
      case Kind::container:
      case Kind::navigationBar:
      case Kind::toolbar:
      case Kind::tabBar:
      case Kind::maskedByText:
        return false;
    }
    return true;
  }

  // What a shown view draws as text that the level masks.
  bool textMaskedByLevel(PrivacyNode::Kind kind) const {
    using Kind = PrivacyNode::Kind;
    using Level = VernaloScreenRecordingTextPrivacy;
    switch (kind) {
      case Kind::navigationBar:
      case Kind::toolbar:
      case Kind::tabBar:
        return level_ == Level::maskAll;
      case Kind::maskedByText:
        return level_ != Level::allow;
      default:
        return false;
    }
  }

  PrivacyChoices& c_;
  bool full_ = true;
  VernaloScreenRecordingTextPrivacy level_ = VernaloScreenRecordingTextPrivacy::allow;
  std::size_t nodes_ = 0;
};

// Builds `tree` into a new key window of kPrivacyTreeWindow in the dark appearance (what bars and
// controls draw is light on dark, as masked content is), committed (laid out first, as a commit
// does); then makes the nodes' late changes, not committed. Without `withMasked`, the masked
// nodes are transparent and masked text is emptied.
class PrivacyTreeBuilder {
 public:
  static std::shared_ptr<platform::Window> build(const PrivacyTree& tree, bool withMasked) {
    auto window = platform::Window::make(platform::Rect{{0, 0}, kPrivacyTreeWindow});
    window->setOverrideUserInterfaceStyle(platform::UserInterfaceStyle::dark);
    window->setBackgroundColor(std::make_shared<const platform::Color>(platform::Color::black()));
    std::vector<std::function<void()>> late;
    for (const auto& root : tree.roots) add(*window, root, withMasked, late);
    window->makeKeyAndVisible();
    platform::Transaction::commit();
    for (const auto& change : late) change();
    return window;
  }

 private:
  static std::shared_ptr<const platform::Color> colour(int index) {
    return std::make_shared<const platform::Color>(privacyPalette(index));
  }

  static void add(platform::View& parent, const PrivacyNode& n, bool withMasked,
                  std::vector<std::function<void()>>& late) {
    using Kind = PrivacyNode::Kind;
    // Masked content left out stays in its place, transparent: the stacking order of everything
    // else is the same in both drawings.
    const bool leftOut = n.masked && !withMasked;
    const double alpha = leftOut ? 0 : n.alpha;
    const std::string text = (n.maskedText || n.textMasked) && !withMasked ? std::string() : n.text;
    if (n.kind == Kind::textLayer) {
      auto layer = platform::TextLayer::make();
      layer->setString(text);
      layer->setFontSize(n.fontSize);
      layer->setWrapped(n.lines != 1);
      layer->setForegroundColor(colour(n.ink));
      layer->setFrame(n.frame);
      layer->setOpacity(alpha);
      layer->setHidden(n.hidden);
      layer->setMasksToBounds(n.clips);
      if (n.background >= 0) layer->setBackgroundColor(colour(n.background));
      parent.layer()->addSublayer(layer);
      if (n.late != PrivacyNode::Late::none) {
        late.push_back([layer] {
          layer->setPosition(platform::Point{layer->position().x + 17, layer->position().y + 23});
        });
      }
      return;
    }
    std::shared_ptr<platform::View> view;
    switch (n.kind) {
      case Kind::label: {
        auto label = platform::Label::make(n.frame, text);
        label->setFont(platform::Font::systemFont(n.fontSize));
        label->setTextColor(colour(n.ink));
        label->setNumberOfLines(n.lines);
        view = label;
        break;
      }
      case Kind::field:
      case Kind::secureField: {
        auto field = platform::TextField::make(n.frame);
        field->setText(text);
        field->setFont(platform::Font::systemFont(n.fontSize));
        field->setTextColor(colour(n.ink));
        field->setSecureTextEntry(n.kind == Kind::secureField);
        view = field;
        break;
      }
      case Kind::textView: {
        auto textView = platform::TextView::make(n.frame);
        textView->setText(text);
        textView->setFont(platform::Font::systemFont(n.fontSize));
        textView->setTextColor(colour(n.ink));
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
      default:
        view = platform::View::make(n.frame);
        break;
    }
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
    if (n.background >= 0) view->setBackgroundColor(colour(n.background));
    parent.addSubview(view);
    switch (n.late) {
      case PrivacyNode::Late::none:
        break;
      case PrivacyNode::Late::move:
        late.push_back([view] {
          const platform::Rect f = view->frame();
          view->setFrame(platform::Rect{{f.minX() + 17, f.minY() + 23}, f.size});
        });
        break;
      case PrivacyNode::Late::transform:
        late.push_back([view] { view->setTransform(platform::AffineTransform::scale(0.6, 1.4)); });
        break;
      case PrivacyNode::Late::scroll:
        late.push_back([view] {
          const platform::Rect b = view->bounds();
          view->setBounds(platform::Rect{{b.minX(), b.minY() + 14}, b.size});
        });
        break;
    }
    for (const auto& child : n.children) add(*view, child, withMasked, late);
  }
};

}  // namespace vernalo::testing
