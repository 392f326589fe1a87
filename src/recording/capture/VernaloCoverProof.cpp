// The cover proof of the screenshot backend: see VernaloScreenshotBackend.hpp.

#include <algorithm>
#include <cstring>
#include <expected>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/log/SdkLogger.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/DecimalText.hpp"
#include "platform/ui/graphics/DrawnRuns.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "recording/capture/VernaloPassStages.hpp"
#include "recording/capture/VernaloScreenshotBackend.hpp"
#include "recording/privacy/VernaloMaskCompositor.hpp"

namespace vernalo {

namespace {

using platform::BitmapContext;

// A transparent bitmap in heap memory. A cover image is made and dropped within the pass, on the
// main thread, so the heap hands the same block back pass after pass with its pages resident; a
// mapping of its own (what a large bitmap gets) would fault every page in again on each pass.
std::expected<std::unique_ptr<BitmapContext>, std::string> heapBitmap(int width, int height,
                                                                      double scale) {
  if (width < 1 || height < 1 || width > BitmapContext::kMaxPixels ||
      height > BitmapContext::kMaxPixels) {
    return std::unexpected(std::string("cover: size out of range"));
  }
  try {
    auto image = platform::Image::fromPixels(
        width, height, scale,
        std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4));
    if (!image) return std::unexpected(image.error());
    return BitmapContext::adopting(*image);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("cover: out of memory"));
  }
}

// The upper views drawn alone over the pixel box `box` of the frame, the images `judge` (begun
// for this drawing) hides painted flat as in the frame; none when a view could not be drawn or no
// bitmap could be made.
std::unique_ptr<BitmapContext> drawCover(const VernaloCoverProposal& proposal,
                                         const VernaloPixelRect& box, double scale,
                                         const platform::Window& window,
                                         platform::ImagePaintJudge& judge) {
  auto bitmap = heapBitmap(box.width(), box.height(), scale);
  if (!bitmap) return nullptr;
  platform::GraphicsContext& context = (*bitmap)->context();
  platform::DrawnRuns runs;
  runs.setImagePaintJudge(&judge);
  context.setDrawnRuns(&runs);
  // Cover pixel (0, 0) is frame pixel (box.minX, box.minY).
  context.resetTransform();
  context.translate(-box.minX, -box.minY);
  context.scale(scale, scale);
  bool drawn = true;
  {
    platform::GraphicsContext::Pushed pushed(context);
    for (const auto& upper : proposal.uppers) {
      if (!upper->drawHierarchy(upper->convertRectTo(upper->bounds(), &window), false))
        drawn = false;
    }
  }
  context.setDrawnRuns(nullptr);
  return drawn ? std::move(*bitmap) : nullptr;
}

// Whether `item` (frame pixels) has the same bytes in `frame` as in `cover` (drawn over `box`),
// leaving out the pixels of `masked`: those are painted over whatever either shows.
bool sameBytes(const BitmapContext& frame, const BitmapContext& cover, const VernaloPixelRect& box,
               const VernaloPixelRect& item, const std::vector<VernaloPixelRect>& masked) {
  if (item.minX < box.minX || item.minY < box.minY || item.maxX > box.minX + cover.pixelWidth() ||
      item.maxY > box.minY + cover.pixelHeight())
    return false;
  const std::uint8_t* framePixels = frame.data();
  const std::uint8_t* coverPixels = cover.data();
  if (framePixels == nullptr || coverPixels == nullptr) return false;
  std::vector<VernaloPixelRect> over;
  for (const VernaloPixelRect& m : masked) {
    if (m.minX < item.maxX && item.minX < m.maxX && m.minY < item.maxY && item.minY < m.maxY)
      over.push_back(m);
  }
  std::ranges::sort(over, {}, &VernaloPixelRect::minX);
  const auto same = [&](int y, int from, int to) {
    if (to <= from) return true;
    const std::uint8_t* a = framePixels + static_cast<std::size_t>(y) * frame.stride() +
                            static_cast<std::size_t>(from) * 4;
    const std::uint8_t* b = coverPixels + static_cast<std::size_t>(y - box.minY) * cover.stride() +
                            static_cast<std::size_t>(from - box.minX) * 4;
    return std::memcmp(a, b, static_cast<std::size_t>(to - from) * 4) == 0;
  };
  for (int y = item.minY; y < item.maxY; ++y) {
    // The row's stretches between the masks that cross it, left to right.
    int x = item.minX;
    for (const VernaloPixelRect& m : over) {
      if (y < m.minY || y >= m.maxY) continue;
      if (!same(y, x, std::min(m.minX, item.maxX))) return false;
      x = std::max(x, m.maxX);
    }
    if (!same(y, x, item.maxX)) return false;
  }
  return true;
}

// The views whose layers `proposal`'s uppers draw in `frame`, with all their superviews. Besides
// the uppers' own views these are views drawn inside the cover's drawing from elsewhere: a layer
// the host borrowed into it, a hierarchy one of its views draws. Such a view shows the same pixels
// in the cover's drawing as in the frame, so the comparison proves nothing about its items (nor
// about the items of a view holding it). The window's drawing is the first; its direct sublayers'
// drawings are the top-level views'.
std::unordered_set<const platform::View*> drawnByCover(
    const VernaloCoverProposal& proposal, const VernaloGraphicsRenderer::Rendered& frame) {
  std::unordered_set<const platform::View*> views;
  std::vector<bool> inside(frame.layers.size(), false);
  for (std::size_t i = 0; i < frame.layers.size(); ++i) {
    const platform::DrawnLayer& drawn = frame.layers[i];
    if (drawn.parent == 0) {
      inside[i] = std::ranges::any_of(
          proposal.uppers, [&](const auto& upper) { return upper->layer().get() == drawn.layer; });
    } else if (drawn.parent > 0 && static_cast<std::size_t>(drawn.parent) < i) {
      inside[i] = inside[static_cast<std::size_t>(drawn.parent)];
    }
    if (!inside[i] || drawn.layer == nullptr) continue;
    // Up to the first view already held: its superviews are held too.
    for (auto view = drawn.layer->delegateView(); view && views.insert(view.get()).second;
         view = view->superview()) {
    }
  }
  return views;
}

std::string timings(double renderMs, double compareMs) {
  return platform::fixedDecimal(renderMs, 1) + " ms, compared in " +
         platform::fixedDecimal(compareMs, 1) + " ms";
}

VernaloWalkItems::IndexSet& setOf(VernaloWalkItems& items, VernaloWalkItem::Kind kind) {
  switch (kind) {
    case VernaloWalkItem::Kind::rect:
      return items.rects;
    case VernaloWalkItem::Kind::candidate:
      return items.candidates;
    case VernaloWalkItem::Kind::mark:
      return items.marks;
  }
  return items.rects;
}

}  // namespace

VernaloWalkItems VernaloScreenshotBackend::proveCovers(
    const VernaloMaskWalk& walk, const VernaloGraphicsRenderer::Rendered& frame,
    const platform::Window& window, const VernaloDrawnMasks& drawn) {
  VernaloWalkItems proven;
  if (walk.proposals.empty()) {
    coverFollowUpsInARow_ = 0;
    return proven;
  }
  const double proofStart = passUptimeSeconds();
  int coverImages = 0;
  double renderMs = 0;
  std::size_t kept = 0;
  const BitmapContext* bitmap = frame.context.get();
  const int width = bitmap != nullptr ? bitmap->pixelWidth() : 0;
  const int height = bitmap != nullptr ? bitmap->pixelHeight() : 0;
  // The pixels the masks of drawn runs paint over, with the run each was taken from.
  std::vector<std::pair<VernaloPixelRect, std::uint32_t>> painted;
  for (std::size_t i = 0; i < drawn.rects.size() && i < drawn.rectRuns.size(); ++i) {
    if (const auto p = VernaloPixelRect::of(drawn.rects[i], frame.scale, width, height))
      painted.emplace_back(*p, drawn.rectRuns[i]);
  }

  for (const VernaloCoverProposal& proposal : walk.proposals) {
    // The masks of the cover's own runs (and of what lies above it) stay whatever the proof
    // finds, so their pixels are left out of it: what a masked image or text shows, and how its
    // drawing rounds, differs between secrets and must not decide whether an item's mask goes.
    const std::uint32_t from = coverFrom(proposal, frame);
    std::vector<VernaloPixelRect> masked;
    for (const auto& [rect, run] : painted) {
      if (run >= from) masked.push_back(rect);
    }
    const auto pairs = walk.itemRects(proposal.items);
    std::vector<std::optional<VernaloPixelRect>> pixels;
    pixels.reserve(pairs.size());
    std::optional<VernaloPixelRect> box;
    for (const auto& pair : pairs) {
      pixels.push_back(VernaloPixelRect::of(pair.second, frame.scale, width, height));
      if (const auto& p = pixels.back()) {
        box = box ? VernaloPixelRect{std::min(box->minX, p->minX), std::min(box->minY, p->minY),
                                     std::max(box->maxX, p->maxX), std::max(box->maxY, p->maxY)}
                  : *p;
      }
    }
    std::unique_ptr<BitmapContext> cover;
    if (box) {
      const double renderStart = passUptimeSeconds();
      coverMasks_.begin(window, passScreen_);
      cover = drawCover(proposal, *box, frame.scale, window, coverMasks_);
      ++coverImages;
      renderMs += (passUptimeSeconds() - renderStart) * 1000;
    }
    // A view the cover draws itself stays masked whatever the pixels say.
    const auto ownDrawing =
        cover ? drawnByCover(proposal, frame) : std::unordered_set<const platform::View*>{};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (cover && pixels[i] && !ownDrawing.contains(walk.sourceOf(pairs[i].first)) &&
          sameBytes(*bitmap, *cover, *box, *pixels[i], masked)) {
        setOf(proven, pairs[i].first.kind).insert(pairs[i].first.index);
      } else {
        ++kept;
      }
    }
  }

  const double totalMs = (passUptimeSeconds() - proofStart) * 1000;
  lr.verbose([&] {
    return "Screenshot cover proof: " + std::to_string(coverImages) + " cover image(s) of " +
           std::to_string(walk.proposals.size()) + " proposal(s) in " +
           timings(renderMs, totalMs - renderMs) + "; proved " + std::to_string(proven.count()) +
           ", kept " + std::to_string(kept);
  });

  if (kept == 0) {
    coverFollowUpsInARow_ = 0;
  } else if (coverFollowUpsInARow_ < kMaxCoverFollowUps && onCoverUnproved_) {
    ++coverFollowUpsInARow_;
    lr.verbose([&] {
      return "Screenshot cover proof kept " + std::to_string(kept) +
             " mask(s) a cover may hide; one more pass (" + std::to_string(coverFollowUpsInARow_) +
             " of " + std::to_string(kMaxCoverFollowUps) + ")";
    });
    platform::DispatchQueue::main().async(onCoverUnproved_);
  }
  return proven;
}

}  // namespace vernalo
