#pragma once
// Turns one window into the wireframe node tree of a capture pass, with the walk's statistics.
//
// The window's masking markers are refreshed first, as before a mask walk (unmask marks follow the
// hierarchy, mask markers their content). Depth first in subview order (back to front), every
// frame converted into window points. What cannot be seen is cut with its subtree: hidden views,
// views whose alpha times those of the window and their ancestors is at most 0.01, views outside
// the visible clip (the window's bounds narrowed by every clipping ancestor). SwiftUI-drawn views
// become placeholders (their clipped area summed into the SwiftUI coverage); the privacy policy
// decides for every other view whether it is a placeholder, a web-view box or recorded: a view
// masked whole is a placeholder of its frame and nothing below it is walked. The first matching
// recorder describes a recorded view, its node built through the content funnel. A view the policy
// fails closed on (counted as "screen_recording_mask_fail_closed_total" by class) is recorded with
// its text, input values and images masked, what it draws itself never recorded, and what it holds
// walked by its own verdicts. Views no recorder knows either vanish (their visible descendants
// join the parent), stay as plain groups when they show a background, border or shadow, or become
// placeholders when they draw content of their own (fail closed, counted the same way).
//
// A view whose layer the host added to another layer than its superview's is drawn where the
// layer tree puts it: it is placed, clipped and faded through the layers it is drawn inside, and
// masked as a whole (a placeholder) when any of them is a view masked as a whole (a placeholder, a
// web view, a SwiftUI view, or inside one) or a masked layer of no view; a view among them whose
// superview chain does not reach the window fails closed. Only such views climb their layers.
//
// One walker per install in wireframe mode, owned by the wireframe backend; it keeps nothing
// between passes but the length of the last root's list of children (a reservation size). Threads:
// main only. Never fails; recursion is as deep as the view tree.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "recording/capture/VernaloNodeIDGenerator.hpp"
#include "recording/capture/VernaloNodeRecorder.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/model/VernaloCaptureContracts.hpp"
#include "recording/model/VernaloNodeModel.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"

namespace vernalo {

class VernaloWireframeWalker {
 public:
  struct Result {
    VernaloNodeAttributes root;
    VernaloWalkStats stats;
  };

  // `policy` and `telemetry` are the install's and outlive the walker.
  VernaloWireframeWalker(VernaloPrivacyPolicy& policy, VernaloNodeRecorderRegistry registry,
                         VernaloScreenRecordingTelemetry& telemetry);

  // The window's tree: a group root of the window's bounds (opaque, with the system background
  // when the window has no colour of its own) holding the walked subviews. An empty window gives a
  // root without children. The window's own hidden state and alpha are not tested (the backend
  // refuses hidden windows); its alpha does enter every subview's. Main thread.
  Result capture(platform::Window& window);

 private:
  // The visible area in window points; none when nothing is left of it.
  using Clip = std::optional<platform::Rect>;
  struct Context {
    platform::Window* window = nullptr;
    // From the coordinates of the view's superview to the window's, so each view costs one step
    // of its own rather than a climb to the window.
    platform::AffineTransform toWindow;
    Clip clip;
    double inheritedAlpha = 1;
    bool unmaskActive = false;
    std::int64_t depth = 1;
    // The layer the walked views' layers are drawn in when they are where their views are.
    const platform::Layer* layer = nullptr;
  };
  // What the layers above a borrowed view's layer make of it.
  struct Drawn {
    platform::AffineTransform toWindow;  // from its superlayer's coordinates
    Clip clip;
    double alpha = 1;
    bool masked = false;
    bool known = true;
  };
  // A view judged for the layers drawn inside its own: masked as a whole, what it relaxes below.
  struct Judged {
    bool known = true;
    bool masked = false;
    bool childUnmask = false;
  };

  // Appends the view's nodes to `out`: none, one, or a dropped view's visible children.
  void walk(platform::View& view, const Context& context, VernaloWalkStats& stats,
            std::vector<VernaloNodeAttributes>& out);
  void walkChildren(platform::View& view, const Context& context, VernaloWalkStats& stats,
                    std::vector<VernaloNodeAttributes>& out);
  void unmatched(platform::View& view, platform::Rect frame, const Context& childContext,
                 VernaloWalkStats& stats, std::vector<VernaloNodeAttributes>& out);
  VernaloNodeAttributes placeholder(platform::View& view, platform::Rect frame,
                                    VernaloWireType type, bool swiftUI);
  void countFailClosed(const platform::View& view);
  // The layers `layer` is drawn inside, up to the window's; none when it is not drawn there.
  std::optional<Drawn> drawnInside(const platform::Layer& layer, const platform::Window& window);
  const Judged& judged(const platform::View& view, const platform::Window& window);

  VernaloPrivacyPolicy& policy_;
  const VernaloNodeRecorderRegistry registry_;
  VernaloNodeIDGenerator idGenerator_;
  VernaloScreenRecordingTelemetry& telemetry_;
  // The root id and child count of the last capture. The children of vanished containers join
  // their parent's list one container at a time; the root's list of a screen of plain rows would
  // otherwise be grown, and every node in it moved, several times in each pass.
  std::int64_t lastRootId_ = 0;
  std::size_t lastRootChildren_ = 0;
  // The views judged for a borrowed view in this pass (node-based: entries stay put).
  std::unordered_map<const platform::View*, Judged> judged_;
};

}  // namespace vernalo
