#pragma once
// Builds one wireframe node from what a control recorder saw of a view, under the content rules
// the policy decided for it: text under `masksText` becomes runs of "x", input values under
// `masksInputValues` disappear (text areas and selects show "***"), images under `masksImages`
// become opaque placeholder boxes with an empty style, and no background image is kept for
// encoding. The node's `cleartext` names the text fields that still show the view's real content,
// for the personal-data scrub.
//
// Pure; main thread in practice (it runs inside the wireframe walk), safe anywhere.

#include <cstdint>
#include <vector>

#include "platform/ui/Geometry.hpp"
#include "recording/model/VernaloNodeModel.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"

namespace vernalo {

struct VernaloNodeContentFunnel {
  // The node with exactly this id, frame and children, no `base64`, not a SwiftUI placeholder.
  // Opaque when the style's background colour ends in "ff", and for an image made a placeholder.
  // `recorded` is taken by value so that a walk can hand over its texts and style.
  static VernaloNodeAttributes node(std::int64_t id, platform::Rect frame,
                                    VernaloRecordedNode recorded, const VernaloContentRules& rules,
                                    std::vector<VernaloNodeAttributes> children);
  // The same node built in place: `node` is a default node (one a walk has just appended to its
  // list, so that the node is never moved), `recorded` and `children` are left moved from.
  static void fill(VernaloNodeAttributes& node, std::int64_t id, platform::Rect frame,
                   VernaloRecordedNode& recorded, const VernaloContentRules& rules,
                   std::vector<VernaloNodeAttributes>&& children);
};

}  // namespace vernalo
