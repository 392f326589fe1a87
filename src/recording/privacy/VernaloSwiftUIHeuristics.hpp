#pragma once
// Recognises views and layers that SwiftUI draws itself from fragments of their class names, and
// says whether such a view or layer shows text, an image or only decoration. Each table row holds
// the range of platform major versions it was observed on; its provenance is documentation only
// and never read by the matching.
//
// Stateless apart from the constant tables; any thread (the platform version is an atomic read).

#include <optional>
#include <span>
#include <string_view>

#include "platform/ui/View.hpp"

namespace vernalo {

struct VernaloSwiftUIHeuristics {
  enum class Kind { text, image, decoration };

  struct Entry {
    std::string_view fragment;
    Kind kind;
    int minimumOSMajor;
    std::optional<int> maximumOSMajor;  // none: no upper bound
    std::string_view provenance;
  };

  static std::span<const std::string_view> originFragments();
  // Matched against a layer's class name.
  static std::span<const Entry> layerEntries();
  // Matched against a view's class name.
  static std::span<const Entry> viewEntries();

  // The name (its own, no superclass) contains "SwiftUI" or "_UIHosting".
  static bool isSwiftUIOrigin(std::string_view className);
  // The kind of the first row of `table` whose fragment `className` contains and whose range holds
  // `osMajor`; none when no row does.
  static std::optional<Kind> match(std::string_view className, std::span<const Entry> table,
                                   int osMajor);
  // The match of the view's layer class in layerEntries, else of its own class in viewEntries,
  // on the registry's platform major version.
  static std::optional<Kind> kind(const platform::View& view);
};

}  // namespace vernalo
