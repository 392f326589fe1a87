#pragma once
// Reads what a wireframe can show of a view into a node style: colours as "#rrggbbaa" resolved for
// the view's own appearance, border, corner radius, a control's vertical alignment, paddings from
// text and button insets (or, for groups, from layout margins), and the layer image that the
// wireframe processor later encodes as the node's background. Also decides whether a view that no
// recorder knows is worth keeping as a group (a visible background, border or shadow).
//
// Style numbers are written as read, except that a value that is not finite counts as absent: a
// NaN or an infinity would make the record unwritable as JSON and, since NaN equals nothing, would
// make every pass report a style change.
//
// The platform's colours keep their components within 0…1 and compare by value, so a fully
// transparent black background is the clear colour and gives no entry.
//
// Threads: main only (it reads views, layers and trait collections). No state.

#include <optional>
#include <string>

#include "platform/ui/View.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "recording/model/VernaloNodeStyle.hpp"

namespace vernalo {

struct VernaloStyleExtractor {
  VernaloStyleExtractor() = delete;

  // The colour resolved for the view's traits as "#rrggbbaa" (lower case); none for an absent
  // colour or one without components (a pattern).
  static std::optional<std::string> hexString(const platform::Color* color,
                                              const platform::View& view);
  // The style every node starts from: background colour (not for clear), border width and colour,
  // corner radius, the layer's image (not for image views), a control's vertical alignment, and
  // the paddings of text views and buttons.
  static VernaloNodeStyle baseStyle(const platform::View& view);
  // A background colour above 0.01 alpha (other than clear), a border, or a shadow with a colour.
  static bool isVisuallySignificantContainer(const platform::View& view);
  // The base style with each non-zero layout margin as the matching padding.
  static VernaloNodeStyle groupStyle(const platform::View& view);

  // Steps of baseStyle.
  static void applyBackgroundImage(const platform::View& view, VernaloNodeStyle& style);
  static void applyContentInsets(const platform::View& view, VernaloNodeStyle& style);
};

}  // namespace vernalo
