#pragma once
// The drawing stack (Cairo, Pango and the GLib objects under it, libjpeg-turbo), loaded on first
// use instead of at process start: a host that never draws maps none of it, nor the X11, fontconfig
// and pixman libraries it brings. The graphics code calls these libraries only through the table
// below; their headers give the types and constants, never a link-time reference.
//
// Entry points that may be the first to draw (a bitmap context, text measuring, image encoding)
// call loadDrawingLibrary() and fail with its reason when it does not load; code that only runs on
// objects those made uses drawing(), which is loaded by then.

#include <cairo.h>
#include <hb.h>
#include <pango/pangocairo.h>
#include <turbojpeg.h>

#include <expected>
#include <string>

#define VERNALO_CAIRO_FUNCTIONS(X)         \
  X(cairo_arc)                             \
  X(cairo_clip)                            \
  X(cairo_clip_extents)                    \
  X(cairo_close_path)                      \
  X(cairo_copy_clip_rectangle_list)        \
  X(cairo_create)                          \
  X(cairo_destroy)                         \
  X(cairo_fill)                            \
  X(cairo_font_options_create)             \
  X(cairo_font_options_destroy)            \
  X(cairo_font_options_set_antialias)      \
  X(cairo_font_options_set_hint_metrics)   \
  X(cairo_font_options_set_hint_style)     \
  X(cairo_font_options_set_subpixel_order) \
  X(cairo_format_stride_for_width)         \
  X(cairo_get_group_target)                \
  X(cairo_get_matrix)                      \
  X(cairo_get_operator)                    \
  X(cairo_get_source)                      \
  X(cairo_get_target)                      \
  X(cairo_identity_matrix)                 \
  X(cairo_image_surface_create)            \
  X(cairo_image_surface_create_for_data)   \
  X(cairo_image_surface_get_data)          \
  X(cairo_image_surface_get_height)        \
  X(cairo_image_surface_get_stride)        \
  X(cairo_image_surface_get_width)         \
  X(cairo_line_to)                         \
  X(cairo_mask)                            \
  X(cairo_mask_surface)                    \
  X(cairo_matrix_init)                     \
  X(cairo_matrix_init_scale)               \
  X(cairo_matrix_invert)                   \
  X(cairo_move_to)                         \
  X(cairo_new_path)                        \
  X(cairo_new_sub_path)                    \
  X(cairo_paint)                           \
  X(cairo_paint_with_alpha)                \
  X(cairo_pattern_create_for_surface)      \
  X(cairo_pattern_destroy)                 \
  X(cairo_pattern_set_extend)              \
  X(cairo_pattern_set_filter)              \
  X(cairo_pattern_set_matrix)              \
  X(cairo_pop_group)                       \
  X(cairo_pop_group_to_source)             \
  X(cairo_push_group)                      \
  X(cairo_rectangle)                       \
  X(cairo_rectangle_list_destroy)          \
  X(cairo_reference)                       \
  X(cairo_reset_clip)                      \
  X(cairo_restore)                         \
  X(cairo_save)                            \
  X(cairo_scale)                           \
  X(cairo_set_line_width)                  \
  X(cairo_set_operator)                    \
  X(cairo_set_source)                      \
  X(cairo_set_source_rgba)                 \
  X(cairo_set_source_surface)              \
  X(cairo_status_to_string)                \
  X(cairo_stroke)                          \
  X(cairo_surface_destroy)                 \
  X(cairo_surface_flush)                   \
  X(cairo_surface_mark_dirty)              \
  X(cairo_surface_reference)               \
  X(cairo_surface_set_user_data)           \
  X(cairo_surface_status)                  \
  X(cairo_surface_write_to_png_stream)     \
  X(cairo_transform)                       \
  X(cairo_translate)                       \
  X(cairo_user_to_device)

#define VERNALO_PANGO_FUNCTIONS(X)            \
  X(pango_context_get_metrics)                \
  X(pango_context_set_matrix)                 \
  X(pango_context_set_round_glyph_positions)  \
  X(pango_font_description_free)              \
  X(pango_font_description_new)               \
  X(pango_font_description_set_absolute_size) \
  X(pango_font_description_set_family)        \
  X(pango_font_description_set_weight)        \
  X(pango_font_map_create_context)            \
  X(pango_font_metrics_get_ascent)            \
  X(pango_font_metrics_get_descent)           \
  X(pango_font_metrics_unref)                 \
  X(pango_layout_get_extents)                 \
  X(pango_layout_new)                         \
  X(pango_layout_set_alignment)               \
  X(pango_layout_set_ellipsize)               \
  X(pango_layout_set_font_description)        \
  X(pango_layout_set_height)                  \
  X(pango_layout_set_justify)                 \
  X(pango_layout_set_single_paragraph_mode)   \
  X(pango_layout_set_text)                    \
  X(pango_layout_set_width)                   \
  X(pango_layout_set_wrap)

#define VERNALO_PANGOCAIRO_FUNCTIONS(X)   \
  X(pango_cairo_context_set_font_options) \
  X(pango_cairo_context_set_resolution)   \
  X(pango_cairo_font_map_new)             \
  X(pango_cairo_font_map_set_resolution)  \
  X(pango_cairo_show_layout)

#define VERNALO_GOBJECT_FUNCTIONS(X) X(g_object_unref)

#define VERNALO_GLIB_FUNCTIONS(X) \
  X(g_free)                       \
  X(g_utf8_make_valid)            \
  X(g_utf8_validate)

#define VERNALO_TURBOJPEG_FUNCTIONS(X) \
  X(tjBufSize)                         \
  X(tjCompress2)                       \
  X(tjDestroy)                         \
  X(tjGetErrorStr2)                    \
  X(tjInitCompress)

// The text shaping library under Pango, on its own: what sets its exit clean-ups (see
// TextExitOrder.hpp) without the rest of the stack.
#define VERNALO_HARFBUZZ_FUNCTIONS(X) \
  X(hb_buffer_create)                 \
  X(hb_buffer_destroy)                \
  X(hb_face_get_empty)                \
  X(hb_font_create)                   \
  X(hb_font_destroy)                  \
  X(hb_language_from_string)

namespace vernalo::platform::detail {

// One function pointer per library function the graphics code calls, named as the function.
struct DrawingLibrary {
#define VERNALO_DRAWING_ENTRY(name) decltype(&::name) name = nullptr;
  VERNALO_CAIRO_FUNCTIONS(VERNALO_DRAWING_ENTRY)
  VERNALO_PANGO_FUNCTIONS(VERNALO_DRAWING_ENTRY)
  VERNALO_PANGOCAIRO_FUNCTIONS(VERNALO_DRAWING_ENTRY)
  VERNALO_GOBJECT_FUNCTIONS(VERNALO_DRAWING_ENTRY)
  VERNALO_GLIB_FUNCTIONS(VERNALO_DRAWING_ENTRY)
  VERNALO_TURBOJPEG_FUNCTIONS(VERNALO_DRAWING_ENTRY)
#undef VERNALO_DRAWING_ENTRY
};

struct TextShapingLibrary {
#define VERNALO_DRAWING_ENTRY(name) decltype(&::name) name = nullptr;
  VERNALO_HARFBUZZ_FUNCTIONS(VERNALO_DRAWING_ENTRY)
#undef VERNALO_DRAWING_ENTRY
};

// Loads the text shaping library alone, once per process (later calls answer at once, with the
// same result); fails naming what is missing. Any thread.
std::expected<const TextShapingLibrary*, std::string> loadTextShapingLibrary();

// Loads the drawing stack once per process (later calls answer at once, with the same result).
// Fails, naming the library or function that is missing, when it does not load; nothing is half
// loaded then. Any thread.
std::expected<const DrawingLibrary*, std::string> loadDrawingLibrary();

// The loaded table. Only for code reached through an object made after a successful
// loadDrawingLibrary() (a context, a layout); ends the process with a message otherwise.
const DrawingLibrary& drawing();

}  // namespace vernalo::platform::detail
