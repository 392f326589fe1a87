#pragma once
// A font as the user interface names it: a family, a size in points and a weight. The platform's
// text is set in DejaVu Sans, the family the system font stands for, so that drawn text looks the
// same on every machine that has the fonts-dejavu-core package.

#include <string>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

struct VERNALO_EXPORT Font {
  static constexpr const char* kSystemFamily = "DejaVu Sans";

  std::string family = kSystemFamily;
  double size = 17;  // points
  FontWeight weight = FontWeight::regular;

  static Font systemFont(double size, FontWeight weight = FontWeight::regular) {
    return Font{kSystemFamily, size, weight};
  }
  static Font boldSystemFont(double size) { return systemFont(size, FontWeight::bold); }

  // The distance from one baseline to the next in points (the font's ascent plus descent). Any
  // thread.
  double lineHeight() const;

  bool operator==(const Font&) const = default;
};

}  // namespace vernalo::platform
