/*
 * Classifies views by looking for known fragments in class names. A caller can ask whether a name
 * comes from SwiftUI at all, or what kind of content a view shows; the second question tries the
 * layer table first and the view table only when no layer row fits. The tables are constant and
 * live as long as the program, so the spans handed out stay valid.
 */
#include "recording/privacy/VernaloSwiftUIHeuristics.hpp"

#include <array>

namespace vernalo {
namespace {

using Kind = VernaloSwiftUIHeuristics::Kind;
using Entry = VernaloSwiftUIHeuristics::Entry;

constexpr std::array<std::string_view, 2> kOriginFragments{"SwiftUI", "_UIHosting"};

// The array size must equal the number of rows: a missing row would be value-initialised with an
// empty fragment, which every name contains.
constexpr std::array<Entry, 3> kLayerEntries{{
    {"ImageLayer", Kind::image, 13, std::nullopt,
     "observed on iOS 18.6, 2026-08-18: Image(systemName:) backs _UIGraphicsView with "
     "SwiftUI.ImageLayer; observed on iOS 26.5 simulator, 2026-09-24, as a standalone sublayer "
     "holding Image(uiImage:); device pending"},
    {"CGDrawingLayer", Kind::text, 13, std::nullopt,
     "observed on iOS 18.6, 2026-08-18 as CGDrawingView's own layer; observed on iOS 26.5 "
     "simulator, 2026-08-26 and 2026-09-24, as a standalone sublayer with no backing view; device "
     "pending"},
    {"ColorShapeLayer", Kind::image, 13, std::nullopt,
     "observed on iOS 18.6 and 26.5 simulators, 2026-09-24: Image(systemName:) and a stroked "
     "Path, as _UIShapeHitTestingView's layer on 18.6 and a standalone sublayer on 26.5; device "
     "pending"},
}};

constexpr std::array<Entry, 4> kViewEntries{{
    {"CGDrawingView", Kind::text, 13, std::nullopt,
     "observed on iOS 18.6, 2026-08-18: Text, a Toggle caption and a Button caption all render "
     "into it"},
    {"TextEditorTextView", Kind::text, 14, std::nullopt,
     "REQ-IOS-MSK-003 heuristic table; not reproduced locally, TextEditor was not in the fixture "
     "screen"},
    {"VerticalTextView", Kind::text, 14, std::nullopt,
     "REQ-IOS-MSK-003 heuristic table; not reproduced locally"},
    {"_UIGraphicsView", Kind::decoration, 13, std::nullopt,
     "observed on iOS 18.6, 2026-08-18: Color.red and Divider, both with a plain CALayer and no "
     "contents"},
}};

}  // namespace

std::span<const std::string_view> VernaloSwiftUIHeuristics::originFragments() {
  return kOriginFragments;
}
std::span<const Entry> VernaloSwiftUIHeuristics::layerEntries() { return kLayerEntries; }
std::span<const Entry> VernaloSwiftUIHeuristics::viewEntries() { return kViewEntries; }

bool VernaloSwiftUIHeuristics::isSwiftUIOrigin(std::string_view className) {
  for (auto fragment : kOriginFragments) {
    if (className.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

// A row outside the version range does not end the search. "SwiftUI.ImageLayer" contains
// "ImageLayer", so major 18 gives image, while major 12 is below that row's minimum of 13 and the
// loop goes on to the next row.
std::optional<Kind> VernaloSwiftUIHeuristics::match(std::string_view className,
                                                    std::span<const Entry> table, int osMajor) {
  for (const auto& entry : table) {
    if (className.find(entry.fragment) == std::string_view::npos) continue;
    if (entry.minimumOSMajor > osMajor) continue;
    if (entry.maximumOSMajor && *entry.maximumOSMajor < osMajor) continue;
    return entry.kind;
  }
  return std::nullopt;
}

std::optional<Kind> VernaloSwiftUIHeuristics::kind(const platform::View& view) {
  const int osMajor = platform::ClassRegistry::shared().platformMajorVersion();
  // The layer's class can be more specific than the view's: a _UIGraphicsView backed by
  // SwiftUI.ImageLayer is an image here, though its view row alone would say decoration.
  if (auto kind = match(view.layer()->classInfo().name, kLayerEntries, osMajor)) return kind;
  return match(view.classInfo().name, kViewEntries, osMajor);
}

}  // namespace vernalo
