/*
 * Represents a colour as a fixed RGBA value, a pair for light and dark style, or a pattern image.
 * The factories build the value and the other operations return new colours, so copies can share
 * one constant pair or image. Code that needs actual numbers first resolves a pair to one of its
 * sides.
 */
#include "platform/ui/graphics/Color.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/graphics/Image.hpp"

namespace vernalo::platform {

// Holds whole Color objects, which is impossible inside Color's own declaration while that type is
// incomplete; value_ therefore reaches it through a shared pointer.
struct Color::Variants {
  Color light;
  Color dark;
};

namespace {

// clamp would hand NaN back unchanged, so it becomes 0 here. Otherwise 1.5 gives 1 and -0.2 gives
// 0.
double unit(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

}  // namespace

Color Color::rgba(double red, double green, double blue, double alpha) {
  Color color;
  color.value_ = Rgba{unit(red), unit(green), unit(blue), unit(alpha)};
  return color;
}

Color Color::whiteLevel(double white, double alpha) { return rgba(white, white, white, alpha); }

Color Color::hex(unsigned rgb, double alpha) {
  // 0xff3b30 splits into 255, 59 and 48, or about 1.0, 0.23 and 0.19. Bits above the low 24 are
  // ignored, so alpha cannot be packed into the number.
  return rgba(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0,
              alpha);
}

Color Color::dynamic(Color light, Color dark) {
  Color color;
  color.value_ = std::make_shared<const Variants>(Variants{std::move(light), std::move(dark)});
  return color;
}

Color Color::pattern(Image image) {
  Color color;
  color.value_ = std::make_shared<const Image>(std::move(image));
  return color;
}

Color Color::systemBlue() { return dynamic(hex(0x007aff), hex(0x0a84ff)); }
Color Color::systemRed() { return dynamic(hex(0xff3b30), hex(0xff453a)); }
Color Color::systemGreen() { return dynamic(hex(0x34c759), hex(0x30d158)); }
Color Color::systemGray() { return dynamic(hex(0x8e8e93), hex(0x8e8e93)); }
Color Color::systemGray5() { return dynamic(hex(0xe5e5ea), hex(0x2c2c2e)); }
Color Color::systemBackground() { return dynamic(hex(0xffffff), hex(0x000000)); }
Color Color::secondarySystemBackground() { return dynamic(hex(0xf2f2f7), hex(0x1c1c1e)); }
Color Color::label() { return dynamic(hex(0x000000), hex(0xffffff)); }
Color Color::secondaryLabel() { return dynamic(hex(0x3c3c43, 0.6), hex(0xebebf5, 0.6)); }
Color Color::placeholderText() { return dynamic(hex(0x3c3c43, 0.3), hex(0xebebf5, 0.3)); }
Color Color::separator() { return dynamic(hex(0x3c3c43, 0.29), hex(0x545458, 0.6)); }

Color::Kind Color::kind() const {
  // The numbers follow the order of the alternatives in value_. The get_if<1> and get_if<2> calls
  // below depend on the same order, so a reordering must change them all.
  switch (value_.index()) {
    case 0:
      return Kind::rgba;
    case 1:
      return Kind::dynamic;
    default:
      return Kind::pattern;
  }
}

Color Color::resolved(UserInterfaceStyle style) const {
  const Color* color = this;
  // Loops because a side of a pair may itself be a pair. The result is an RGBA value or a pattern,
  // and only that final colour is copied.
  while (const auto* variants = std::get_if<1>(&color->value_)) {
    color = style == UserInterfaceStyle::dark ? &(*variants)->dark : &(*variants)->light;
  }
  return *color;
}

std::optional<Rgba> Color::components() const {
  // A pair is represented by its light side; a pattern has no components and gives nullopt.
  Color fixed = resolved(UserInterfaceStyle::light);
  if (const auto* rgba = std::get_if<Rgba>(&fixed.value_)) return *rgba;
  return std::nullopt;
}

const Image* Color::patternImage() const {
  // Looks only at this colour, so a pair with pattern sides gives null until it is resolved. The
  // pointer is borrowed and lasts only while some colour holds the image.
  const auto* image = std::get_if<2>(&value_);
  return image ? image->get() : nullptr;
}

Color Color::withAlphaComponent(double alpha) const {
  if (const auto* rgba = std::get_if<Rgba>(&value_)) {
    // Replaces the old alpha instead of multiplying: 0.3 given 0.5 becomes 0.5.
    return Color::rgba(rgba->red, rgba->green, rgba->blue, alpha);
  }
  if (const auto* variants = std::get_if<1>(&value_)) {
    // Changing both sides keeps the result responsive to the style. A pattern falls through and is
    // returned unchanged.
    return dynamic((*variants)->light.withAlphaComponent(alpha),
                   (*variants)->dark.withAlphaComponent(alpha));
  }
  return *this;
}

bool Color::operator==(const Color& other) const {
  // Colours of different kinds are unequal, even if a pair would resolve to the same RGBA value.
  if (value_.index() != other.value_.index()) return false;
  if (const auto* rgba = std::get_if<Rgba>(&value_)) return *rgba == std::get<Rgba>(other.value_);
  if (const auto* variants = std::get_if<1>(&value_)) {
    const auto& theirs = std::get<1>(other.value_);
    return (*variants)->light == theirs->light && (*variants)->dark == theirs->dark;
  }
  // Compares pointers, not pixels: copies of one pattern are equal, while two separate pattern
  // calls give unequal colours even for the same image.
  return std::get<2>(value_) == std::get<2>(other.value_);
}

}  // namespace vernalo::platform
