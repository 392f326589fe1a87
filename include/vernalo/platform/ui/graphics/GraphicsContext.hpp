#pragma once
// The drawing surface of the user interface: a thin wrapper of a Cairo context (cairo_t) that draws
// in points with the origin at the top left, plus the stack of current contexts through which views
// find where to draw (`push`, `pop`, `current`).
//
// A context is used by one thread at a time. The stack of current contexts is per thread: a context
// pushed on one thread is not current on another.

#include <optional>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/Geometry.hpp"
#include "vernalo/platform/ui/graphics/Color.hpp"

extern "C" {
typedef struct _cairo cairo_t;
}

namespace vernalo::platform {

class DrawnRuns;
class Image;

class VERNALO_EXPORT GraphicsContext {
 public:
  // Wraps `cairo` and holds a reference to it (released when the wrapper goes). `cairo` must not be
  // null.
  explicit GraphicsContext(cairo_t* cairo);
  ~GraphicsContext();
  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  // The wrapped context, for drawing this class does not offer.
  cairo_t* cairo() const { return cairo_; }

  // ---- the current context (per thread) ----
  // The top of this thread's stack, or null when nothing is pushed.
  static GraphicsContext* current();
  // Makes `context` current until the matching pop. The caller keeps it alive until then.
  static void push(GraphicsContext& context);
  // Removes the top context; does nothing when the stack is empty.
  static void pop();
  // Pushes in the constructor, pops in the destructor.
  class Pushed {
   public:
    explicit Pushed(GraphicsContext& context) { push(context); }
    ~Pushed() { pop(); }
    Pushed(const Pushed&) = delete;
    Pushed& operator=(const Pushed&) = delete;
  };

  // The appearance dynamic colours are resolved with when this context draws with them; light by
  // default. Not part of the state that save and restore keep.
  UserInterfaceStyle userInterfaceStyle() const { return style_; }
  void setUserInterfaceStyle(UserInterfaceStyle style) { style_ = style; }

  // The recorder of the runs drawn through this context while a drawing must report them (a
  // screen recording's capture); null, the default, records nothing. The caller keeps it alive
  // while it is set.
  DrawnRuns* drawnRuns() const { return drawnRuns_; }
  void setDrawnRuns(DrawnRuns* runs) { drawnRuns_ = runs; }

  // ---- state (transform, clip, style); each save needs one restore ----
  void save();
  void restore();
  // Back to device space: one unit is one pixel, the origin at the target's top left.
  void resetTransform();
  void translate(double dx, double dy);
  void scale(double sx, double sy);
  // Concatenates the affine transform x' = a·x + c·y + tx, y' = b·x + d·y + ty.
  void concat(double a, double b, double c, double d, double tx, double ty);
  // Narrows the clip to `rect` (with round corners when `cornerRadius` > 0).
  void clip(Rect rect, double cornerRadius = 0);
  // The clip's bounding box in the current user space; none when nothing can be drawn.
  std::optional<Rect> clipBounds() const;

  // Draws what follows into a layer that is composed with `alpha` at the matching end. Pairs nest.
  void beginTransparencyLayer();
  void endTransparencyLayer(double alpha);

  // ---- drawing ----
  // Fills `rect` (round corners when `cornerRadius` > 0) with `color`, composed over what is there.
  void fill(Rect rect, const Color& color, double cornerRadius = 0);
  void fillEllipse(Rect rect, const Color& color);
  // A border of `width` lying inside `rect` (round corners when `cornerRadius` > 0).
  void strokeBorder(Rect rect, double width, const Color& color, double cornerRadius = 0);
  void strokeLine(Point from, Point to, double width, const Color& color);
  // Draws `image` scaled into `rect`. A template image takes `tint` through its alpha (the image as
  // drawn when no tint is given).
  void drawImage(const Image& image, Rect rect, const std::optional<Color>& tint = std::nullopt);

  // Makes `color` (resolved in this context's style) the paint of what is next drawn directly
  // through cairo(): fills, strokes, text.
  void setSource(const Color& color);

 private:
  void pathRect(Rect rect, double cornerRadius);

  cairo_t* cairo_;
  UserInterfaceStyle style_ = UserInterfaceStyle::light;
  DrawnRuns* drawnRuns_ = nullptr;
};

}  // namespace vernalo::platform
