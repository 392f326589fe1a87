/*
 * Each step hands its result to the next, from layout through bitmap and PNG bytes to the file,
 * and the first failure ends the call, so the file is opened only once encoding has succeeded.
 */
#include "WindowPicture.hpp"

#include <fstream>

#include <vernalo/platform/ui/Screen.hpp>
#include <vernalo/platform/ui/graphics/BitmapContext.hpp>
#include <vernalo/platform/ui/graphics/GraphicsContext.hpp>

namespace shop {

using namespace vernalo::platform;

std::expected<void, std::string> writePicture(Window& window, const std::filesystem::path& file) {
  window.layoutIfNeeded();
  const Rect bounds = window.bounds();
  const double scale = Screen::main().scale();
  // Size in pixels, fractions cut off: 390 x 844 points at scale 2 give 780 x 1688.
  auto bitmap = BitmapContext::create(static_cast<int>(bounds.width() * scale),
                                      static_cast<int>(bounds.height() * scale), scale);
  if (!bitmap) return std::unexpected(bitmap.error());
  {
    GraphicsContext::Pushed drawing((*bitmap)->context());
    if (!window.drawHierarchy(bounds, true)) return std::unexpected("nothing could be drawn");
  }
  auto png = (*bitmap)->pngData();
  if (!png) return std::unexpected(png.error());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  // Closing flushes buffered bytes, so the one check below covers a failed open, write or flush.
  out.close();
  if (!out) return std::unexpected("cannot write " + file.string());
  return {};
}

}  // namespace shop
