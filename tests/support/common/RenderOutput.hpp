#pragma once
// Drawing views in tests, and where the suite leaves the pictures it renders for a person to open:
// the folder "ui-renders" beside the test program in the build tree (build/test/tests/ui-renders
// after `./run test`).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.hpp"
#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"

namespace vernalo::testing {

inline std::filesystem::path renderFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder =
      (error ? std::filesystem::current_path() : program.parent_path()) / "ui-renders";
  std::filesystem::create_directories(folder, error);
  return folder;
}

// Writes `bytes` as `name` in the render folder; a failure fails the test that asked.
inline void writeRender(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::filesystem::path path = renderFolder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  EXPECT_TRUE(out.good()) << "could not write " << path;
}

// Draws `view` (its bounds) into a new bitmap of its size at `scale`; the draw must succeed.
inline std::unique_ptr<platform::BitmapContext> renderView(platform::View& view, double scale,
                                                           bool afterScreenUpdates = false) {
  const platform::Rect bounds = view.bounds();
  auto bitmap = platform::BitmapContext::create(static_cast<int>(bounds.width() * scale),
                                                static_cast<int>(bounds.height() * scale), scale);
  EXPECT_TRUE(bitmap.has_value());
  if (!bitmap) return nullptr;
  platform::GraphicsContext::Pushed pushed((*bitmap)->context());
  EXPECT_TRUE(view.drawHierarchy(bounds, afterScreenUpdates));
  return std::move(*bitmap);
}

// Same size and the same bytes in every row.
inline bool samePixels(const platform::BitmapContext& a, const platform::BitmapContext& b) {
  return a.pixelWidth() == b.pixelWidth() && a.pixelHeight() == b.pixelHeight() &&
         a.stride() == b.stride() &&
         std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.stride()) * a.pixelHeight()) ==
             0;
}

}  // namespace vernalo::testing
