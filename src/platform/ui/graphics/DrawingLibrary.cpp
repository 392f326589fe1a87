#include "platform/ui/graphics/DrawingLibrary.hpp"

#include "platform/foundation/LibraryTable.hpp"

namespace vernalo::platform::detail {
namespace {

// The sonames the build's headers belong to (their ABI versions).
constexpr const char* kCairo = "libcairo.so.2";
constexpr const char* kPango = "libpango-1.0.so.0";
constexpr const char* kPangoCairo = "libpangocairo-1.0.so.0";
constexpr const char* kGObject = "libgobject-2.0.so.0";
constexpr const char* kGLib = "libglib-2.0.so.0";
constexpr const char* kTurboJpeg = "libturbojpeg.so.0";
constexpr const char* kHarfBuzz = "libharfbuzz.so.0";

void fill(LibraryTable& libraries, DrawingLibrary& t) {
  // Kept open for the life of the process: objects made through them may live until exit.
  void* cairo = libraries.open(kCairo);
  void* pango = libraries.open(kPango);
  void* pangoCairo = libraries.open(kPangoCairo);
  void* gobject = libraries.open(kGObject);
  void* glib = libraries.open(kGLib);
  void* turboJpeg = libraries.open(kTurboJpeg);
  // clang-format off
#define VERNALO_CAIRO(name) libraries.find(cairo, kCairo, #name, t.name);
#define VERNALO_PANGO(name) libraries.find(pango, kPango, #name, t.name);
#define VERNALO_PANGOCAIRO(name) libraries.find(pangoCairo, kPangoCairo, #name, t.name);
#define VERNALO_GOBJECT(name) libraries.find(gobject, kGObject, #name, t.name);
#define VERNALO_GLIB(name) libraries.find(glib, kGLib, #name, t.name);
#define VERNALO_TURBOJPEG(name) libraries.find(turboJpeg, kTurboJpeg, #name, t.name);
  // clang-format on
  VERNALO_CAIRO_FUNCTIONS(VERNALO_CAIRO)
  VERNALO_PANGO_FUNCTIONS(VERNALO_PANGO)
  VERNALO_PANGOCAIRO_FUNCTIONS(VERNALO_PANGOCAIRO)
  VERNALO_GOBJECT_FUNCTIONS(VERNALO_GOBJECT)
  VERNALO_GLIB_FUNCTIONS(VERNALO_GLIB)
  VERNALO_TURBOJPEG_FUNCTIONS(VERNALO_TURBOJPEG)
#undef VERNALO_CAIRO
#undef VERNALO_PANGO
#undef VERNALO_PANGOCAIRO
#undef VERNALO_GOBJECT
#undef VERNALO_GLIB
#undef VERNALO_TURBOJPEG
}

const LoadedLibrary<DrawingLibrary>& loadedOnce() {
  // Never destroyed: drawing may still run on other threads while the process exits.
  static const auto* const loaded =
      new LoadedLibrary<DrawingLibrary>(loadLibrary<DrawingLibrary>("the drawing library", fill));
  return *loaded;
}

void fillTextShaping(LibraryTable& libraries, TextShapingLibrary& t) {
  void* harfBuzz = libraries.open(kHarfBuzz);  // the same object Pango loads later
#define VERNALO_HARFBUZZ(name) libraries.find(harfBuzz, kHarfBuzz, #name, t.name);
  VERNALO_HARFBUZZ_FUNCTIONS(VERNALO_HARFBUZZ)
#undef VERNALO_HARFBUZZ
}

}  // namespace

std::expected<const TextShapingLibrary*, std::string> loadTextShapingLibrary() {
  // Never destroyed, as the drawing library below.
  static const auto* const loaded = new LoadedLibrary<TextShapingLibrary>(
      loadLibrary<TextShapingLibrary>("the text shaping library", fillTextShaping));
  return loaded->answer();
}

std::expected<const DrawingLibrary*, std::string> loadDrawingLibrary() {
  return loadedOnce().answer();
}

const DrawingLibrary& drawing() {
  // Unreachable unless an object of the drawing library exists without it: a programming error.
  return loadedOnce().orAbort("drawing without the drawing library");
}

}  // namespace vernalo::platform::detail
