#include "platform/ui/graphics/TextDrawing.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <mutex>
#include <string>

namespace vernalo::platform {

namespace {

// The shared Pango machinery: a font map of its own (not the process default a host may have
// tuned) and one context carrying the fixed font options. Never destroyed: a thread may draw text
// while the process ends.
struct TextEngine {
  std::mutex mutex;
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;

  TextEngine() {
    fontMap = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fontMap), 72.0);
    context = pango_font_map_create_context(fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_RGB);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, 72.0);
    pango_context_set_round_glyph_positions(context, FALSE);
  }
};

TextEngine& engine() {
  static TextEngine* shared = new TextEngine();
  return *shared;
}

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
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(
      description, font.family.empty() ? Font::kSystemFamily : font.family.c_str());
  const double size = std::isfinite(font.size) && font.size > 0 ? std::min(font.size, 4096.0) : 1;
  pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
  pango_font_description_set_weight(description, pangoWeight(font.weight));
  return description;
}

// Valid UTF-8 with replacement characters for bad bytes (Pango refuses invalid text as a whole).
std::string validText(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::string(text);
  }
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

// A layout of `text` in `style` with lines at most `width` points wide (none when not positive).
// Called with the engine's lock held.
PangoLayout* makeLayout(PangoContext* context, std::string_view text, const TextStyle& style,
                        double width) {
  PangoLayout* layout = pango_layout_new(context);
  const std::string valid = validText(text);
  pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
  PangoFontDescription* description = describe(style.font);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);

  switch (style.alignment) {
    case TextAlignment::center:
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case TextAlignment::right:
      pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
    case TextAlignment::justified:
      pango_layout_set_justify(layout, TRUE);
      [[fallthrough]];
    case TextAlignment::left:
    case TextAlignment::natural:
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
  }

  const bool bounded = std::isfinite(width) && width > 0;
  if (bounded) pango_layout_set_width(layout, static_cast<int>(std::min(width, 1e6) * PANGO_SCALE));
  pango_layout_set_wrap(layout, style.lineBreakMode == LineBreakMode::byCharWrapping
                                    ? PANGO_WRAP_CHAR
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
      pango_layout_set_width(layout, -1);
      pango_layout_set_single_paragraph_mode(layout, TRUE);
    } else if (bounded) {
      pango_layout_set_ellipsize(
          layout, ellipsize == PANGO_ELLIPSIZE_NONE ? PANGO_ELLIPSIZE_END : ellipsize);
      pango_layout_set_height(layout, -style.numberOfLines);
      if (style.numberOfLines == 1) pango_layout_set_single_paragraph_mode(layout, TRUE);
    }
  }
  return layout;
}

Size logicalSize(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return Size{static_cast<double>(logical.width) / PANGO_SCALE,
              static_cast<double>(logical.height) / PANGO_SCALE};
}

}  // namespace

double Font::lineHeight() const {
  TextEngine& shared = engine();
  std::lock_guard lock(shared.mutex);
  pango_context_set_matrix(shared.context, nullptr);
  PangoFontDescription* description = describe(*this);
  PangoFontMetrics* metrics = pango_context_get_metrics(shared.context, description, nullptr);
  const double height = static_cast<double>(pango_font_metrics_get_ascent(metrics) +
                                            pango_font_metrics_get_descent(metrics)) /
                        PANGO_SCALE;
  pango_font_metrics_unref(metrics);
  pango_font_description_free(description);
  return height;
}

Size measureText(std::string_view text, const TextStyle& style, double maxWidth) {
  TextEngine& shared = engine();
  std::lock_guard lock(shared.mutex);
  pango_context_set_matrix(shared.context, nullptr);
  PangoLayout* layout = makeLayout(shared.context, text, style, maxWidth);
  const Size size = logicalSize(layout);
  g_object_unref(layout);
  return size;
}

void drawText(GraphicsContext& context, std::string_view text, const TextStyle& style, Rect rect) {
  if (text.empty()) return;
  TextEngine& shared = engine();
  std::lock_guard lock(shared.mutex);
  cairo_t* cairo = context.cairo();
  cairo_save(cairo);
  pango_cairo_update_context(cairo, shared.context);
  PangoLayout* layout = makeLayout(shared.context, text, style, rect.size.width);
  double y = rect.origin.y;
  if (style.verticalAlignment == VerticalTextAlignment::center) {
    y += (rect.size.height - logicalSize(layout).height) / 2;
  }
  context.setSource(style.color);
  cairo_move_to(cairo, rect.origin.x, y);
  pango_cairo_show_layout(cairo, layout);
  g_object_unref(layout);
  cairo_restore(cairo);
}

}  // namespace vernalo::platform
