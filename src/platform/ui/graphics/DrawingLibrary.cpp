#include "platform/ui/graphics/DrawingLibrary.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vernalo::platform::detail {
namespace {

// The sonames the build's headers belong to (their ABI versions).
constexpr const char* kCairo = "libcairo.so.2";
constexpr const char* kPango = "libpango-1.0.so.0";
constexpr const char* kPangoCairo = "libpangocairo-1.0.so.0";
constexpr const char* kGObject = "libgobject-2.0.so.0";
constexpr const char* kGLib = "libglib-2.0.so.0";
constexpr const char* kTurboJpeg = "libturbojpeg.so.0";

struct Loaded {
  DrawingLibrary table;
  std::string failure;  // empty when loaded
};

std::string lastLoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

Loaded load() {
  Loaded loaded;
  // Kept open for the life of the process: objects made through them may live until exit.
  void* handles[6] = {};
  const char* names[6] = {kCairo, kPango, kPangoCairo, kGObject, kGLib, kTurboJpeg};
  for (int i = 0; i < 6; ++i) {
    handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
    if (handles[i] == nullptr) {
      loaded.failure =
          std::string("the drawing library ") + names[i] + " does not load: " + lastLoaderError();
      return loaded;
    }
  }
  DrawingLibrary& t = loaded.table;
  bool complete = true;
  auto find = [&](void* handle, const char* library, const char* symbol, auto& entry) {
    if (!complete) return;
    void* address = dlsym(handle, symbol);
    if (address == nullptr) {
      complete = false;
      loaded.failure = std::string("the drawing library ") + library + " lacks " + symbol;
      return;
    }
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
  };
#define VERNALO_FIND(handle, library) \
  [&](const char* symbol, auto& entry) { find(handle, library, symbol, entry); }
  auto cairo = VERNALO_FIND(handles[0], kCairo);
  auto pango = VERNALO_FIND(handles[1], kPango);
  auto pangoCairo = VERNALO_FIND(handles[2], kPangoCairo);
  auto gobject = VERNALO_FIND(handles[3], kGObject);
  auto glib = VERNALO_FIND(handles[4], kGLib);
  auto turboJpeg = VERNALO_FIND(handles[5], kTurboJpeg);
#undef VERNALO_FIND
  // clang-format off
#define VERNALO_CAIRO(name) cairo(#name, t.name);
#define VERNALO_PANGO(name) pango(#name, t.name);
#define VERNALO_PANGOCAIRO(name) pangoCairo(#name, t.name);
#define VERNALO_GOBJECT(name) gobject(#name, t.name);
#define VERNALO_GLIB(name) glib(#name, t.name);
#define VERNALO_TURBOJPEG(name) turboJpeg(#name, t.name);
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
  if (!complete) loaded.table = DrawingLibrary{};
  return loaded;
}

const Loaded& loadedOnce() {
  // Never destroyed: drawing may still run on other threads while the process exits.
  static const Loaded* const loaded = new Loaded(load());
  return *loaded;
}

}  // namespace

std::expected<const DrawingLibrary*, std::string> loadDrawingLibrary() {
  const Loaded& loaded = loadedOnce();
  if (!loaded.failure.empty()) return std::unexpected(loaded.failure);
  return &loaded.table;
}

const DrawingLibrary& drawing() {
  const Loaded& loaded = loadedOnce();
  if (!loaded.failure.empty()) {
    // Unreachable unless an object of the drawing library exists without it: a programming error.
    std::fprintf(stderr, "vernalo: drawing without the drawing library: %s\n",
                 loaded.failure.c_str());
    std::abort();
  }
  return loaded.table;
}

}  // namespace vernalo::platform::detail
