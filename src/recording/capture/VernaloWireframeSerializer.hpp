#pragma once
// The wire form of a wireframe node and its subtree: {"id", "x", "y", "width", "height", "type"}
// always (geometry as wire integers of the standardized frame), then "inputType", "text",
// "label", "value", "base64", "checked" (also false) and "disabled" (only true) when set, "style"
// when a wire field of the style is set, and "childWireframes" when there are children. A node's
// SwiftUI, opacity and clear-text flags and its style's unencoded image never reach the wire.
//
// Stateless; any thread. Recursion is as deep as the tree.

#include "json/Json.hpp"
#include "platform/ui/Geometry.hpp"
#include "recording/model/VernaloNodeModel.hpp"

namespace vernalo {

struct VernaloWireframeSerializer {
  // The node's JSON object with its children serialized inside it.
  json::Json json(const VernaloNodeAttributes& node) const;

  // The wire integers of a frame, standardized (never a negative extent).
  struct WireGeometry {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WireGeometry&) const = default;
  };
  static WireGeometry geometry(const platform::Rect& frame);
  // Whether any of the style's fifteen wire fields is set.
  static bool hasWireFields(const VernaloNodeStyle& style);
  // A node value as JSON: its string or its integer.
  static json::Json valueJson(const VernaloNodeValue& value);
};

}  // namespace vernalo
