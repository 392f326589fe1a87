#pragma once
// What a drawing inked, run by run, for whoever must know exactly what the pixels show (the
// screen recording's masks follow it). A context carries a recorder only while such a drawing
// runs; without one, drawing records nothing and pays one pointer test per run.
//
// A run is one drawn text (its string), one drawn image (a picture, a layer's contents, or a paint
// made from an image: a pattern colour's fill, border or text), or the own drawing of a view whose
// type draws content of its own (drawContent): the host's own drawing, which may show anything, or
// a platform class's, whose texts and images are runs of their own besides; or a layer drawn apart
// from its place in the layer tree, by its box: inside another layer's mask (the masked layer's
// content shows in its shape: a view's fills show there in another view's colours) or in a
// hierarchy a view's drawing draws (drawHierarchy inside another drawing). A run that a later
// opaque fill covers wholly is marked occluded: the result shows none of it. Its rectangle is in
// the target's device space (pixels, origin at the target's top left), after every transform and
// clip in force when it was drawn, the smallest box holding what it may have inked; a text's box
// holds the place it was laid out in as well (any ink past it too), so that it is the same for
// any text of that place. A run wholly clipped away is not recorded.
//
// The owner of a run is the view whose drawing made it: the view being drawn, or for a layer of
// no view of its own (a text layer, a layer's contents image, a layer mask) the nearest view
// whose layer holds it, with that layer noted beside the owner. The recorder learns the owner
// from the hierarchy drawing (OwnerScope); drawing outside a hierarchy drawing has none.
//
// The layers a run is drawn inside are those the hierarchy drawing was in when it inked the run
// (LayerScope): each layer drawn is listed once, in drawing order, with the drawing it was drawn
// inside (its superlayer's, or for a mask layer the masked layer's), so a run's chain of layers
// is the layer tree as drawn, whatever views own them.
//
// An image painted beneath what is drawn on it (the paint of a pattern colour: a fill, a border,
// a line, text, a tint, the paint a host's drawing sets; or a view's layer contents) is put to the
// recorder's judge, when it has one, before it is painted: one the judge hides is painted flat in
// hiddenImagePaint() instead and leaves no run, so nothing of the image reaches the pixels while
// what is drawn on it stays as it is, judged on its own.
//
// One recorder per drawing; the thread drawing into the context, only. Pointers to views and
// layers are valid while the drawn tree lives: read the runs before letting it go.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"

namespace vernalo::platform {

class Layer;
class View;

// The smallest device-space box holding `rect` of `context`'s current user space.
Rect deviceBoxOf(const GraphicsContext& context, Rect rect);
// The bounding box of `context`'s clip in device space.
Rect deviceClipOf(const GraphicsContext& context);

enum class DrawnRunKind { text, inputText, image, hostDrawing, platformDrawing, layerApart };

struct DrawnRun {
  Rect deviceRect;
  std::string text;  // for text runs
  DrawnRunKind kind = DrawnRunKind::text;
  const View* owner = nullptr;
  const Layer* layer = nullptr;  // the layer of no view that drew it, if any
  bool symbolImage = false;      // an image run of a symbol image
  // Wholly painted over afterwards by an opaque fill: nothing of it shows in the result.
  bool occluded = false;
  // The innermost layer drawing it was inked in (an index of DrawnRuns::layers()); -1 for none.
  std::int32_t drawnIn = -1;
};

// One layer's drawing: the layer, the drawing it was drawn inside (an index of
// DrawnRuns::layers(); -1 at the top) and the number of runs recorded before it began.
struct DrawnLayer {
  const Layer* layer = nullptr;
  std::int32_t parent = -1;
  std::uint32_t firstRun = 0;
};

class DrawnRuns;

// Decides whether an image about to be painted beneath what is drawn on it may show. Asked on the
// drawing's thread, while the recorder it is set on knows the paint's owner, layer and drawing.
class ImagePaintJudge {
 public:
  virtual ~ImagePaintJudge() = default;
  // Whether the image `runs` is about to record as its current owner's (a symbol image when
  // `symbolImage`) must not show.
  virtual bool hides(const DrawnRuns& runs, bool symbolImage) = 0;
};

// The flat paint of a hidden image: an opaque neutral grey, the same whatever the image held.
const Color& hiddenImagePaint();

class DrawnRuns {
 public:
  std::vector<DrawnRun>& runs() { return runs_; }
  const std::vector<DrawnRun>& runs() const { return runs_; }
  std::vector<DrawnLayer>& layers() { return layers_; }
  const std::vector<DrawnLayer>& layers() const { return layers_; }

  // Records a run of `kind` covering `userRect` of `context`'s current user space (clipped to the
  // clip; nothing when nothing of it can show). Text drawn inside an InputTextScope is input text.
  void record(GraphicsContext& context, Rect userRect, DrawnRunKind kind,
              std::string_view text = {}, bool symbolImage = false);
  // The same for a run whose device box is known.
  void recordBox(Rect deviceBox, DrawnRunKind kind, std::string_view text = {},
                 bool symbolImage = false);

  // An opaque fill of `userRect` of `context` (square corners) was just painted: the runs
  // recorded so far that lie wholly inside what it surely covered are occluded. Only a fill
  // painted straight onto the target counts (none inside a group, which is composed later with
  // an opacity or a mask), over what is there, on an upright transform, inside a clip made of
  // rectangles; the covered part is taken to whole pixels inward.
  void occlude(GraphicsContext& context, Rect userRect);

  // While alive, runs belong to `owner` (with `layer`, a layer of no view, when not null).
  class OwnerScope {
   public:
    OwnerScope(DrawnRuns* runs, const View* owner, const Layer* layer);
    ~OwnerScope();
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

   private:
    DrawnRuns* runs_;
    const View* owner_ = nullptr;
    const Layer* layer_ = nullptr;
  };

  // While alive, `layer` is being drawn, inside the layer drawing open before.
  class LayerScope {
   public:
    LayerScope(DrawnRuns* runs, const Layer& layer);
    ~LayerScope();
    LayerScope(const LayerScope&) = delete;
    LayerScope& operator=(const LayerScope&) = delete;

   private:
    DrawnRuns* runs_;
    std::int32_t was_ = -1;
  };

  // While alive, what is drawn lies inside `deviceClip` (a box holding the context's clip, known
  // to the hierarchy drawing): the recorder reads it instead of asking the context.
  class ClipScope {
   public:
    ClipScope(DrawnRuns* runs, Rect deviceClip);
    ~ClipScope();
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

   private:
    DrawnRuns* runs_;
    std::optional<Rect> was_;
  };

  // While alive, text drawn through `context` is input text (an input's value or placeholder).
  class InputTextScope {
   public:
    explicit InputTextScope(GraphicsContext& context);
    ~InputTextScope();
    InputTextScope(const InputTextScope&) = delete;
    InputTextScope& operator=(const InputTextScope&) = delete;

   private:
    DrawnRuns* runs_;
    bool was_ = false;
  };

  const View* owner() const { return owner_; }
  // The layer of no view that is drawing now (with the owner), if any.
  const Layer* layer() const { return layer_; }
  // The layer drawing open now (an index of layers()); -1 for none.
  std::int32_t drawing() const { return drawing_; }

  // The judge of the images painted beneath what is drawn on them; null, the default, hides
  // none. The caller keeps it alive while it is set.
  void setImagePaintJudge(ImagePaintJudge* judge) { judge_ = judge; }
  // Whether the judge hides an image the current owner is about to paint.
  bool hidesImagePaint(bool symbolImage) const {
    return judge_ != nullptr && judge_->hides(*this, symbolImage);
  }
  // Whether a layer's drawing is open: what is drawn now is drawn inside it.
  bool drawingLayer() const { return drawing_ >= 0; }

 private:
  // Runs not yet occluded, by the band of rows their top edge lies in (kBand pixels each): a fill
  // looks only at the runs that may lie inside it.
  static constexpr double kBand = 64;
  static constexpr std::size_t kMaxBands = 1024;
  static std::size_t bandOf(double y);

  std::vector<DrawnRun> runs_;
  std::vector<DrawnLayer> layers_;
  std::int32_t drawing_ = -1;  // the layer drawing open now
  std::vector<std::vector<std::uint32_t>> bands_;
  std::optional<Rect> clip_;
  const View* owner_ = nullptr;
  const Layer* layer_ = nullptr;
  bool inputText_ = false;
  ImagePaintJudge* judge_ = nullptr;
};

}  // namespace vernalo::platform
