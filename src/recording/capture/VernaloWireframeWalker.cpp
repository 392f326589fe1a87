#include "recording/capture/VernaloWireframeWalker.hpp"

#include <algorithm>

#include "platform/ui/graphics/Color.hpp"
#include "recording/capture/VernaloStyleExtractor.hpp"
#include "recording/privacy/VernaloNodeContentFunnel.hpp"
#include "recording/privacy/VernaloScreenRecordingMarkers.hpp"
#include "recording/privacy/VernaloScreenRecordingTags.hpp"

namespace vernalo {
namespace {

using platform::Layer;
using platform::Rect;
using platform::View;

// Whether two spans meet as the platform's graphics meet rectangles: an overlap of positive
// length, or a span of no length lying within the other. Not-a-number meets nothing.
bool spansMeet(double a0, double a1, double b0, double b1) {
  if (a0 == a1) return b0 <= a0 && a0 <= b1 && b0 < b1;
  if (b0 == b1) return a0 <= b0 && b0 <= a1;
  return a0 < b1 && b0 < a1;
}

Rect standardized(const Rect& r) {
  Rect out = r;
  if (out.size.width < 0) {
    out.origin.x += out.size.width;
    out.size.width = -out.size.width;
  }
  if (out.size.height < 0) {
    out.origin.y += out.size.height;
    out.size.height = -out.size.height;
  }
  return out;
}

// The common part of `frame` and the clip; none when they do not meet.
std::optional<Rect> meet(const Rect& frame, const std::optional<Rect>& clip) {
  if (!clip) return std::nullopt;
  const Rect a = standardized(frame);
  const Rect& b = *clip;
  if (!spansMeet(a.minX(), a.maxX(), b.minX(), b.maxX()) ||
      !spansMeet(a.minY(), a.maxY(), b.minY(), b.maxY()))
    return std::nullopt;
  const double x0 = std::max(a.minX(), b.minX());
  const double y0 = std::max(a.minY(), b.minY());
  return Rect{{x0, y0}, {std::min(a.maxX(), b.maxX()) - x0, std::min(a.maxY(), b.maxY()) - y0}};
}

// Room for `more` nodes after those in `out`, grown at least twofold: the children of vanished
// views join their parent's list one view at a time, and each growth moves every node already in
// it.
void reserveMore(std::vector<VernaloNodeAttributes>& out, std::size_t more) {
  const std::size_t needed = out.size() + more;
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
}

bool windowUnmasks(const platform::Window& window) {
  if (window.screenRecordingUnmask()) return true;
  const auto& identifier = window.accessibilityIdentifier();
  return identifier && identifier->find(kScreenRecordingUnmaskIdentifier) != std::string::npos;
}

}  // namespace

VernaloWireframeWalker::VernaloWireframeWalker(VernaloPrivacyPolicy& policy,
                                               VernaloNodeRecorderRegistry registry,
                                               VernaloScreenRecordingTelemetry& telemetry)
    : policy_(policy), registry_(std::move(registry)), telemetry_(telemetry) {}

VernaloWireframeWalker::Result VernaloWireframeWalker::capture(platform::Window& window) {
  policy_.refreshClassRulesIfNeeded();
  // The markers follow the hierarchy as it is now, as before a mask walk: an unmask marker's marks
  // leave a view the host took out of its content, a mask marker takes its content's frame.
  VernaloScreenRecordingSwiftUIMaskTags::refresh(window);
  judged_.clear();
  Result result;
  VernaloWalkStats& stats = result.stats;
  VernaloNodeAttributes& root = result.root;
  root.id = idGenerator_.id(window);
  root.frame = window.bounds();
  root.type = VernaloWireType::group;
  root.isOpaque = true;

  root.children.reserve(std::max(window.subviews().size(),
                                 root.id == lastRootId_ ? lastRootChildren_ : std::size_t{0}));
  Context context;
  context.window = &window;
  context.clip = standardized(window.bounds());
  context.inheritedAlpha = window.alpha();
  context.unmaskActive = windowUnmasks(window);
  context.layer = window.layer().get();
  for (const auto& subview : window.subviews()) walk(*subview, context, stats, root.children);
  judged_.clear();

  root.style = VernaloStyleExtractor::baseStyle(window);
  if (!root.style.backgroundColor) {
    const auto background = platform::Color::systemBackground();
    root.style.backgroundColor = VernaloStyleExtractor::hexString(&background, window);
  }
  stats.emittedNodeCount += 1;
  lastRootId_ = root.id;
  lastRootChildren_ = root.children.size();
  const double area = window.bounds().width() * window.bounds().height();
  if (area > 0) stats.swiftUICoverageRatio = std::min(stats.swiftUICoverageRatio / area, 1.0);
  return result;
}

void VernaloWireframeWalker::walk(View& view, const Context& context, VernaloWalkStats& stats,
                                  std::vector<VernaloNodeAttributes>& out) {
  stats.visitedViewCount += 1;
  stats.maxDepth = std::max(stats.maxDepth, context.depth);
  if (view.isHidden()) {
    stats.culledHidden += 1;
    return;
  }
  const Layer& layer = *view.layer();
  // A layer the host took elsewhere is drawn by the layers it now lies in, not by the superviews.
  std::optional<Drawn> drawn;
  if (layer.superlayer().get() != context.layer) {
    drawn = drawnInside(layer, *context.window);
    if (!drawn) {
      stats.culledHidden += 1;
      return;
    }
  }
  const double alpha = view.alpha() * (drawn ? drawn->alpha : context.inheritedAlpha);
  if (!platform::isVisibleAlpha(alpha)) {
    stats.culledHidden += 1;
    return;
  }
  const platform::AffineTransform toWindow =
      layer.localToSuperlayer().concat(drawn ? drawn->toWindow : context.toWindow);
  const Rect frame = toWindow.apply(view.bounds());
  const std::optional<Rect> visible = meet(frame, drawn ? drawn->clip : context.clip);
  if (!visible) {
    stats.culledOffscreen += 1;
    return;
  }

  Context child = context;
  child.toWindow = toWindow;
  child.clip = view.clipsToBounds() ? visible : (drawn ? drawn->clip : context.clip);
  child.inheritedAlpha = alpha;
  child.depth = context.depth + 1;
  child.layer = &layer;

  if (drawn && (drawn->masked || !drawn->known)) {
    // Drawn inside a masked view's layer, or inside a view the walk cannot judge: masked with it.
    if (!drawn->known) countFailClosed(view);
    stats.emittedNodeCount += 1;
    out.push_back(placeholder(view, frame, VernaloWireType::placeholder, false));
    return;
  }

  if (policy_.isSwiftUIOriginView(view)) {
    stats.swiftUICoverageRatio += visible->width() * visible->height();
    stats.swiftUIPlaceholderCount += 1;
    stats.emittedNodeCount += 1;
    out.push_back(placeholder(view, frame, VernaloWireType::placeholder, true));
    return;
  }

  const VernaloMaskEvaluation evaluation = policy_.evaluate(view, context.unmaskActive, nullptr);
  const VernaloNodeDisposition disposition = VernaloPrivacyPolicy::disposition(evaluation);
  switch (disposition.kind) {
    case VernaloNodeDisposition::Kind::placeholder:
      stats.emittedNodeCount += 1;
      out.push_back(placeholder(view, frame, VernaloWireType::placeholder, false));
      return;
    case VernaloNodeDisposition::Kind::webView:
      stats.emittedNodeCount += 1;
      out.push_back(placeholder(view, frame, VernaloWireType::webView, false));
      return;
    case VernaloNodeDisposition::Kind::record:
      if (evaluation.unmasksDescendants) child.unmaskActive = true;
      break;
  }

  const VernaloNodeRecorder* recorder = registry_.recorder(view);
  if (recorder == nullptr) {
    unmatched(view, frame, child, stats, out);
    return;
  }
  // Recorded without what it draws itself, which the policy cannot read: counted as the
  // screenshot's decision counts it (a view no recorder knows is counted where it is boxed).
  if (evaluation.verdict == VernaloMaskEvaluation::Verdict::failClosed) countFailClosed(view);
  std::optional<VernaloRecordedNode> recorded = recorder->describe(view);
  if (!recorded) {
    walkChildren(view, child, stats, out);
    return;
  }

  std::vector<VernaloNodeAttributes> children;
  children.reserve(recorded->synthesizedChildren.size() +
                   (recorded->walksChildren ? view.subviews().size() : 0));
  if (const std::size_t n = recorded->synthesizedChildren.size(); n > 0) {
    const std::vector<std::int64_t> ids = idGenerator_.synthesizedIds(view, n);
    for (std::size_t i = 0; i < n; ++i) {
      VernaloSynthesizedChild& synthesized = recorded->synthesizedChildren[i];
      VernaloRecordedNode part;
      part.type = VernaloWireType::text;
      part.staticText = std::move(synthesized.staticText);
      part.style = std::move(synthesized.style);
      VernaloNodeContentFunnel::fill(children.emplace_back(), ids[i],
                                     toWindow.apply(synthesized.frame), part, disposition.rules,
                                     {});
      stats.emittedNodeCount += 1;
    }
  }
  if (recorded->walksChildren) walkChildren(view, child, stats, children);
  stats.emittedNodeCount += 1;
  VernaloNodeContentFunnel::fill(out.emplace_back(), idGenerator_.id(view), frame, *recorded,
                                 disposition.rules, std::move(children));
}

void VernaloWireframeWalker::walkChildren(View& view, const Context& context,
                                          VernaloWalkStats& stats,
                                          std::vector<VernaloNodeAttributes>& out) {
  reserveMore(out, view.subviews().size());
  for (const auto& subview : view.subviews()) walk(*subview, context, stats, out);
}

void VernaloWireframeWalker::unmatched(View& view, Rect frame, const Context& childContext,
                                       VernaloWalkStats& stats,
                                       std::vector<VernaloNodeAttributes>& out) {
  if (policy_.viewDrawsOwnContent(view)) {
    countFailClosed(view);
    stats.emittedNodeCount += 1;
    out.push_back(placeholder(view, frame, VernaloWireType::placeholder, false));
    return;
  }
  if (!VernaloStyleExtractor::isVisuallySignificantContainer(view)) {
    walkChildren(view, childContext, stats, out);  // the view vanishes; its children move up
    return;
  }
  std::vector<VernaloNodeAttributes> children;
  children.reserve(view.subviews().size());
  walkChildren(view, childContext, stats, children);
  VernaloRecordedNode group;
  group.type = VernaloWireType::group;
  group.style = VernaloStyleExtractor::groupStyle(view);
  // Every content flag set: a group never carries a background image.
  constexpr VernaloContentRules kHideAll{true, true, true};
  stats.emittedNodeCount += 1;
  VernaloNodeContentFunnel::fill(out.emplace_back(), idGenerator_.id(view), frame, group, kHideAll,
                                 std::move(children));
}

VernaloNodeAttributes VernaloWireframeWalker::placeholder(View& view, Rect frame,
                                                          VernaloWireType type, bool swiftUI) {
  VernaloNodeAttributes node;
  node.id = idGenerator_.id(view);
  node.frame = frame;
  node.type = type;
  node.isSwiftUIPlaceholder = swiftUI;
  node.isOpaque = true;
  return node;
}

std::optional<VernaloWireframeWalker::Drawn> VernaloWireframeWalker::drawnInside(
    const Layer& layer, const platform::Window& window) {
  // The layers above, innermost first, up to the window's (excluded).
  std::vector<std::shared_ptr<Layer>> above;
  const Layer* top = window.layer().get();
  std::shared_ptr<Layer> up = layer.superlayer();
  for (; up && up.get() != top; up = up->superlayer()) above.push_back(up);
  if (!up) return std::nullopt;  // not drawn in this window
  Drawn drawn;
  drawn.clip = standardized(window.bounds());
  drawn.alpha = window.alpha();
  bool childUnmask = windowUnmasks(window);
  for (auto it = above.rbegin(); it != above.rend(); ++it) {
    const Layer& at = **it;
    if (at.isHidden()) return std::nullopt;
    drawn.alpha *= at.opacity();
    drawn.toWindow = at.localToSuperlayer().concat(drawn.toWindow);
    if (at.masksToBounds()) drawn.clip = meet(drawn.toWindow.apply(at.bounds()), drawn.clip);
    if (drawn.masked || !drawn.known) continue;  // decided; only the geometry is left
    if (const std::shared_ptr<View> owner = at.delegateView()) {
      const Judged& verdict = judged(*owner, window);
      drawn.known = verdict.known;
      drawn.masked = verdict.masked;
      // Only the view's own chain relaxes what lies below it.
      childUnmask = verdict.childUnmask;
    } else {
      drawn.masked = policy_.decision(at, childUnmask) == VernaloMaskDecision::mask;
      childUnmask = childUnmask || layerScreenRecordingUnmask(at);
    }
  }
  return drawn;
}

const VernaloWireframeWalker::Judged& VernaloWireframeWalker::judged(
    const View& view, const platform::Window& window) {
  if (auto found = judged_.find(&view); found != judged_.end()) return found->second;
  // The superviews up to the window or to one judged already, then judged top down, as the walk
  // judges them.
  std::vector<std::shared_ptr<View>> chain;
  Judged parent{false, false, false};
  for (std::shared_ptr<View> up = view.superview(); up; up = up->superview()) {
    if (auto found = judged_.find(up.get()); found != judged_.end()) {
      parent = found->second;
      break;
    }
    if (up.get() == &window) {
      parent = Judged{true, false, windowUnmasks(window)};
      break;
    }
    chain.push_back(up);
  }
  const auto judge = [&](const View& v) {
    Judged verdict = parent;
    if (verdict.known && !verdict.masked) {
      if (policy_.isSwiftUIOriginView(v)) {
        verdict.masked = true;
      } else {
        const VernaloMaskEvaluation e = policy_.evaluate(v, parent.childUnmask, nullptr);
        verdict.masked = e.masksNode || e.masksScreenshot || e.isWebView;
        verdict.childUnmask = parent.childUnmask || e.unmasksDescendants;
      }
    }
    parent = verdict;
    return &judged_.insert_or_assign(&v, verdict).first->second;
  };
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) judge(**it);
  return *judge(view);
}

void VernaloWireframeWalker::countFailClosed(const View& view) {
  telemetry_.count(VernaloScreenRecordingTelemetry::Metric::maskFailClosed,
                   {{"class", view.classInfo().unqualifiedName}});
}

}  // namespace vernalo
