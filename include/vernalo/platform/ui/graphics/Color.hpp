#pragma once
// Colours of the user interface: a fixed RGBA value, a dynamic colour that has one value in the
// light and one in the dark appearance (resolved by the user-interface style of a trait
// collection), or a pattern colour that tiles an image.
//
// A Color is an immutable value: copying is cheap (a dynamic or pattern colour shares its parts)
// and every member may be called from any thread.

#include <memory>
#include <optional>
#include <variant>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"  // UserInterfaceStyle, TraitCollection

namespace vernalo::platform {

class Image;

// Straight (not premultiplied) components, each within 0…1.
struct VERNALO_EXPORT Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
  bool operator==(const Rgba&) const = default;
};

class VERNALO_EXPORT Color {
 public:
  enum class Kind { rgba, dynamic, pattern };

  // Clear: all components 0.
  Color() = default;
  // Components are clamped to 0…1; a component that is not a number counts as 0.
  static Color rgba(double red, double green, double blue, double alpha = 1.0);
  // A grey: all three colour components `white`.
  static Color whiteLevel(double white, double alpha = 1.0);
  // 0xRRGGBB with the given alpha.
  static Color hex(unsigned rgb, double alpha = 1.0);
  // `light` in the light (and unspecified) style, `dark` in the dark one. Either may itself be
  // dynamic; resolution goes on until a fixed colour or a pattern is reached.
  static Color dynamic(Color light, Color dark);
  // Tiles `image` from the origin of the drawing space, at the image's scale.
  static Color pattern(Image image);

  // ---- the named colours of the platform ----
  static Color clear() { return Color(); }
  static Color black() { return rgba(0, 0, 0); }
  static Color white() { return rgba(1, 1, 1); }
  static Color gray() { return whiteLevel(0.5); }
  static Color lightGray() { return whiteLevel(2.0 / 3.0); }
  static Color darkGray() { return whiteLevel(1.0 / 3.0); }
  static Color red() { return rgba(1, 0, 0); }
  static Color green() { return rgba(0, 1, 0); }
  static Color blue() { return rgba(0, 0, 1); }
  static Color systemBlue();
  static Color systemRed();
  static Color systemGreen();
  static Color systemGray();
  static Color systemGray5();
  static Color systemBackground();
  static Color secondarySystemBackground();
  static Color label();
  static Color secondaryLabel();
  static Color placeholderText();
  static Color separator();
  static Color tint() { return systemBlue(); }

  Kind kind() const;

  // The colour in the given style (unspecified counts as light): a dynamic colour gives its variant
  // (resolved again while it is dynamic); a fixed or pattern colour gives itself.
  Color resolved(UserInterfaceStyle style) const;
  Color resolvedColor(const TraitCollection& traits) const {
    return resolved(traits.userInterfaceStyle);
  }

  // The components of a fixed colour; a dynamic colour answers those of its light variant (the
  // style in force when nothing else is said); a pattern colour has none.
  std::optional<Rgba> components() const;

  // The image a pattern colour tiles; null for the other kinds.
  const Image* patternImage() const;

  // The same colour with alpha replaced (each variant of a dynamic colour); a pattern colour is
  // returned unchanged.
  Color withAlphaComponent(double alpha) const;

  // Fixed colours compare by components, dynamic ones by their variants, pattern colours by the
  // identity of their image.
  bool operator==(const Color& other) const;

 private:
  struct Variants;
  std::variant<Rgba, std::shared_ptr<const Variants>, std::shared_ptr<const Image>> value_;
};

}  // namespace vernalo::platform
