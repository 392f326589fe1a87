#include "platform/ui/graphics/TextDrawing.hpp"
#include "platform/foundation/ExitGate.hpp"
#include "platform/ui/graphics/DrawingLibrary.hpp"
#include "platform/ui/graphics/DrawnRuns.hpp"
#include "platform/ui/graphics/TextExitOrder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vernalo::platform {

namespace {

constexpr double kEstimatedLineHeight = 1.2;

// The linear part of a drawing transform (text is laid out for it; translation does not matter).
struct Scaling {
  double xx = 1, yx = 0, xy = 0, yy = 1;
  bool operator==(const Scaling&) const = default;
};

// What a laid-out text depends on.
struct LayoutKey {
  std::string text;
  Font font;
  TextAlignment alignment;
  int numberOfLines;
  LineBreakMode lineBreakMode;
  double width;
  PangoContext* context;
  bool operator==(const LayoutKey&) const = default;
};

struct LayoutKeyHash {
  std::size_t operator()(const LayoutKey& key) const {
    std::size_t h = std::hash<std::string>()(key.text);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>()(key.font.family));
    mix(std::hash<double>()(key.font.size));
    mix(static_cast<std::size_t>(key.font.weight));
    mix(static_cast<std::size_t>(key.alignment));
    mix(static_cast<std::size_t>(key.numberOfLines));
    mix(static_cast<std::size_t>(key.lineBreakMode));
    mix(std::hash<double>()(key.width));
    mix(std::hash<const void*>()(key.context));
    return h;
  }
};

// The shared Pango machinery: a font map of its own (not the process default a host may have
// tuned), contexts carrying the fixed font options, one per drawing scale in use, and the layouts
// made lately, so that a screen drawn again (the next frame of the same window) does not lay its
// text out again. Never destroyed: a thread may draw text while the process ends. Made and used
// under the text lock (TextLock), so that the exit's closing waits for its making too.
struct TextEngine {
  static constexpr std::size_t kContexts = 8;
  static constexpr std::size_t kLayouts = 1024;

  PangoFontMap* fontMap = nullptr;
  std::vector<std::pair<Scaling, PangoContext*>> contexts;
  std::size_t nextRecycled = 0;
  std::unordered_map<LayoutKey, PangoLayout*, LayoutKeyHash> layouts;

  TextEngine() {
    prepareTextForExit();
    fontMap = detail::drawing().pango_cairo_font_map_new();
    detail::drawing().pango_cairo_font_map_set_resolution(
        reinterpret_cast<PangoCairoFontMap*>(fontMap), 72.0);
  }

  PangoContext* makeContext() {
    PangoContext* context = detail::drawing().pango_font_map_create_context(fontMap);
    cairo_font_options_t* options = detail::drawing().cairo_font_options_create();
    detail::drawing().cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    detail::drawing().cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_RGB);
    detail::drawing().cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    detail::drawing().cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    detail::drawing().pango_cairo_context_set_font_options(context, options);
    detail::drawing().cairo_font_options_destroy(options);
    detail::drawing().pango_cairo_context_set_resolution(context, 72.0);
    detail::drawing().pango_context_set_round_glyph_positions(context, FALSE);
    return context;
  }

  // The context laying text out for `scaling`. With every slot taken, the slots are reused in turn
  // (the layouts of a reused context lay themselves out again when next used).
  PangoContext* contextFor(Scaling scaling) {
    for (const auto& [known, context] : contexts) {
      if (known == scaling) return context;
    }
    PangoContext* context = nullptr;
    if (contexts.size() < kContexts) {
      context = makeContext();
      contexts.emplace_back(scaling, context);
    } else {
      auto& slot = contexts[nextRecycled++ % kContexts];
      slot.first = scaling;
      context = slot.second;
    }
    const PangoMatrix matrix{scaling.xx, scaling.xy, scaling.yx, scaling.yy, 0, 0};
    detail::drawing().pango_context_set_matrix(context, &matrix);
    return context;
  }

  // The layout of `key`, made when not at hand (the cache starts over when full). The engine keeps
  // it; the caller uses it under the lock only.
  PangoLayout* layoutFor(LayoutKey key, const TextStyle& style);
};

TextEngine& engine() {
  static TextEngine* shared = new TextEngine();
  return *shared;
}

// Text drawing's lock. Constant-initialised and never destroyed (trivially destructible): taken
// while the process exits.
std::mutex textMutex;

// The text shaping library's gate (see TextExitOrder.hpp). Laying text out always ends, so the exit
// waits for it whatever it takes. Never destroyed.
ExitGate& textGate() {
  static auto* const gate = new ExitGate(ExitGate::kNoBound);
  return *gate;
}

// Text is laid out, measured and drawn under a pass of the text gate (taken first) and the text
// lock. Open unless the process's exit has closed text drawing.
class TextLock {
 public:
  TextLock() : pass_(textGate().enter()) {
    if (pass_) lock_ = std::unique_lock(textMutex);
  }
  TextLock(const TextLock&) = delete;
  TextLock& operator=(const TextLock&) = delete;
  explicit operator bool() const { return static_cast<bool>(pass_); }

 private:
  ExitGate::Pass pass_;
  std::unique_lock<std::mutex> lock_;  // dropped before the pass
};

PangoWeight pangoWeight(FontWeight weight) {
  switch (weight) {
    case FontWeight::ultraLight:
      return PANGO_WEIGHT_ULTRALIGHT;
    case FontWeight::thin:
      return PANGO_WEIGHT_THIN;
    case FontWeight::light:
      return PANGO_WEIGHT_LIGHT;
    case FontWeight::regular:
      return PANGO_WEIGHT_NORMAL;
    case FontWeight::medium:
      return PANGO_WEIGHT_MEDIUM;
    case FontWeight::semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::bold:
      return PANGO_WEIGHT_BOLD;
    case FontWeight::heavy:
      return PANGO_WEIGHT_HEAVY;
    case FontWeight::black:
      return PANGO_WEIGHT_ULTRAHEAVY;
  }
  return PANGO_WEIGHT_NORMAL;
}

PangoFontDescription* describe(const Font& font) {
  PangoFontDescription* description = detail::drawing().pango_font_description_new();
  detail::drawing().pango_font_description_set_family(
      description, font.family.empty() ? Font::kSystemFamily : font.family.c_str());
  const double size = std::isfinite(font.size) && font.size > 0 ? std::min(font.size, 4096.0) : 1;
  detail::drawing().pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
  detail::drawing().pango_font_description_set_weight(description, pangoWeight(font.weight));
  return description;
}

// Valid UTF-8 with replacement characters for bad bytes (Pango refuses invalid text as a whole).
std::string validText(std::string_view text) {
  if (detail::drawing().g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::string(text);
  }
  gchar* fixed = detail::drawing().g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  detail::drawing().g_free(fixed);
  return out;
}

// A layout of `text` (valid UTF-8) in `style` with lines at most `width` points wide (none when
// not positive). Called with the engine's lock held.
PangoLayout* makeLayout(PangoContext* context, const std::string& text, const TextStyle& style,
                        double width) {
  PangoLayout* layout = detail::drawing().pango_layout_new(context);
  detail::drawing().pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  PangoFontDescription* description = describe(style.font);
  detail::drawing().pango_layout_set_font_description(layout, description);
  detail::drawing().pango_font_description_free(description);

  switch (style.alignment) {
    case TextAlignment::center:
      detail::drawing().pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case TextAlignment::right:
      detail::drawing().pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
    case TextAlignment::justified:
      detail::drawing().pango_layout_set_justify(layout, TRUE);
      [[fallthrough]];
    case TextAlignment::left:
    case TextAlignment::natural:
      detail::drawing().pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
  }

  const bool bounded = std::isfinite(width) && width > 0;
  if (bounded)
    detail::drawing().pango_layout_set_width(layout,
                                             static_cast<int>(std::min(width, 1e6) * PANGO_SCALE));
  detail::drawing().pango_layout_set_wrap(
      layout, style.lineBreakMode == LineBreakMode::byCharWrapping ? PANGO_WRAP_CHAR
                                                                   : PANGO_WRAP_WORD_CHAR);
  PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
  switch (style.lineBreakMode) {
    case LineBreakMode::byTruncatingHead:
      ellipsize = PANGO_ELLIPSIZE_START;
      break;
    case LineBreakMode::byTruncatingMiddle:
      ellipsize = PANGO_ELLIPSIZE_MIDDLE;
      break;
    case LineBreakMode::byTruncatingTail:
      ellipsize = PANGO_ELLIPSIZE_END;
      break;
    default:
      break;
  }
  if (style.numberOfLines > 0) {
    if (style.numberOfLines == 1 && ellipsize == PANGO_ELLIPSIZE_NONE) {
      // One line that is not truncated runs on past the width (and is clipped by whoever clips).
      detail::drawing().pango_layout_set_width(layout, -1);
      detail::drawing().pango_layout_set_single_paragraph_mode(layout, TRUE);
    } else if (bounded) {
      detail::drawing().pango_layout_set_ellipsize(
          layout, ellipsize == PANGO_ELLIPSIZE_NONE ? PANGO_ELLIPSIZE_END : ellipsize);
      detail::drawing().pango_layout_set_height(layout, -style.numberOfLines);
      if (style.numberOfLines == 1)
        detail::drawing().pango_layout_set_single_paragraph_mode(layout, TRUE);
    }
  }
  return layout;
}

Size logicalSize(PangoLayout* layout) {
  PangoRectangle logical;
  detail::drawing().pango_layout_get_extents(layout, nullptr, &logical);
  return Size{static_cast<double>(logical.width) / PANGO_SCALE,
              static_cast<double>(logical.height) / PANGO_SCALE};
}

PangoLayout* TextEngine::layoutFor(LayoutKey key, const TextStyle& style) {
  if (auto found = layouts.find(key); found != layouts.end()) return found->second;
  if (layouts.size() >= kLayouts) {
    for (auto& [unused, layout] : layouts) detail::drawing().g_object_unref(layout);
    layouts.clear();
  }
  PangoLayout* layout = makeLayout(key.context, key.text, style, key.width);
  layouts.emplace(std::move(key), layout);
  return layout;
}

// The cached layout of `text` in `style`, `width` wide, for drawing with `scaling`.
PangoLayout* cachedLayout(TextEngine& shared, std::string_view text, const TextStyle& style,
                          double width, Scaling scaling) {
  const bool bounded = std::isfinite(width) && width > 0;
  return shared.layoutFor(
      LayoutKey{validText(text), style.font, style.alignment, style.numberOfLines,
                style.lineBreakMode, bounded ? width : 0, shared.contextFor(scaling)},
      style);
}

// Without the drawing library (it does not load on this machine) text still takes room: an
// estimate from the font size, so that layout goes on; nothing is drawn.
bool textEngineLoaded() { return detail::loadDrawingLibrary().has_value(); }

std::size_t codePoints(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

double Font::lineHeight() const {
  if (!textEngineLoaded()) return size * kEstimatedLineHeight;
  TextLock lock;
  if (!lock) return size * kEstimatedLineHeight;
  TextEngine& shared = engine();
  PangoFontDescription* description = describe(*this);
  PangoFontMetrics* metrics = detail::drawing().pango_context_get_metrics(
      shared.contextFor(Scaling{}), description, nullptr);
  const double height =
      static_cast<double>(detail::drawing().pango_font_metrics_get_ascent(metrics) +
                          detail::drawing().pango_font_metrics_get_descent(metrics)) /
      PANGO_SCALE;
  detail::drawing().pango_font_metrics_unref(metrics);
  detail::drawing().pango_font_description_free(description);
  return height;
}

Size measureText(std::string_view text, const TextStyle& style, double maxWidth) {
  if (textEngineLoaded()) {
    TextLock lock;
    if (lock) return logicalSize(cachedLayout(engine(), text, style, maxWidth, Scaling{}));
  }
  const double width = static_cast<double>(codePoints(text)) * style.font.size * 0.5;
  return Size{maxWidth > 0 ? std::min(width, maxWidth) : width,
              style.font.size * kEstimatedLineHeight};
}

void drawText(GraphicsContext& context, std::string_view text, const TextStyle& style, Rect rect) {
  if (text.empty()) return;
  TextLock lock;
  if (!lock) {
    // The process is exiting: the text is left out. The place it was given still counts as its
    // own for the masks.
    DrawnRuns* runs = context.drawnRuns();
    if (runs != nullptr && std::isfinite(rect.maxX()) && std::isfinite(rect.maxY()))
      runs->record(context, rect, DrawnRunKind::text, text);
    return;
  }
  TextEngine& shared = engine();
  cairo_t* cairo = context.cairo();
  cairo_matrix_t matrix;
  detail::drawing().cairo_get_matrix(cairo, &matrix);
  PangoLayout* layout = cachedLayout(shared, text, style, rect.size.width,
                                     Scaling{matrix.xx, matrix.yx, matrix.xy, matrix.yy});
  detail::drawing().cairo_save(cairo);
  double y = rect.origin.y;
  if (style.verticalAlignment == VerticalTextAlignment::center) {
    y += (rect.size.height - logicalSize(layout).height) / 2;
  }
  context.setSource(style.color);
  detail::drawing().cairo_move_to(cairo, rect.origin.x, y);
  detail::drawing().pango_cairo_show_layout(cairo, layout);
  if (DrawnRuns* runs = context.drawnRuns()) {
    // Where the glyphs may ink: the ink box with the logical one (overhangs, ellipses), and the
    // rectangle the text was laid out in, so that a box made of the run tells nothing of the
    // text's length.
    PangoRectangle ink, logical;
    detail::drawing().pango_layout_get_extents(layout, &ink, &logical);
    double x0 = rect.origin.x + std::min(ink.x, logical.x) / double{PANGO_SCALE};
    double y0 = y + std::min(ink.y, logical.y) / double{PANGO_SCALE};
    double x1 = rect.origin.x +
                std::max(ink.x + ink.width, logical.x + logical.width) / double{PANGO_SCALE};
    double y1 = y + std::max(ink.y + ink.height, logical.y + logical.height) / double{PANGO_SCALE};
    if (std::isfinite(rect.maxX()) && std::isfinite(rect.maxY())) {
      x0 = std::min(x0, rect.minX());
      y0 = std::min(y0, rect.minY());
      x1 = std::max(x1, rect.maxX());
      y1 = std::max(y1, rect.maxY());
    }
    runs->record(context, Rect{{x0, y0}, {x1 - x0, y1 - y0}}, DrawnRunKind::text, text);
  }
  detail::drawing().cairo_restore(cairo);
}

void prepareTextForExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto library = detail::loadTextShapingLibrary();
    if (!library) return;
    const detail::TextShapingLibrary& hb = **library;
    // The uses that set every clean-up of the library that laying text out reaches: its language
    // list, its default character functions (a buffer's) and its font functions (a font's).
    hb.hb_language_from_string("en", -1);
    hb.hb_buffer_destroy(hb.hb_buffer_create());
    hb.hb_font_destroy(hb.hb_font_create(hb.hb_face_get_empty()));
    textGate().setAfterLibraryHandlers();
  });
}

}  // namespace vernalo::platform
