#pragma once
// A window as the screen shows it, drawn to a PNG file so that a person can see the app.

#include <expected>
#include <filesystem>
#include <string>

#include <vernalo/platform/ui/Window.hpp>

namespace shop {

// Lays `window` out, draws it at the main screen's scale and writes it to `file` as PNG. Fails
// with the reason (drawing, encoding or writing). Main thread.
std::expected<void, std::string> writePicture(vernalo::platform::Window& window,
                                              const std::filesystem::path& file);

}  // namespace shop
