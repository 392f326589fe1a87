/*
 * Writes a style as JSON and compares two styles, each through its own list of the same fields.
 * The two lists must be kept in step: a field only in the first would be written but its changes
 * would not count as a difference.
 */
#include "recording/model/VernaloNodeStyle.hpp"

#include <tuple>

namespace vernalo {
namespace {

// The table holds member pointers, not values, so this one constant serves all styles.
constexpr auto kStyleFields =
    json::fields(json::optional("color", &VernaloNodeStyle::color),
                 json::optional("backgroundColor", &VernaloNodeStyle::backgroundColor),
                 json::optional("backgroundImage", &VernaloNodeStyle::backgroundImage),
                 json::optional("borderColor", &VernaloNodeStyle::borderColor),
                 json::optional("borderWidth", &VernaloNodeStyle::borderWidth),
                 json::optional("cornerRadius", &VernaloNodeStyle::cornerRadius),
                 json::optional("fontFamily", &VernaloNodeStyle::fontFamily),
                 json::optional("fontSize", &VernaloNodeStyle::fontSize),
                 json::optional("textAlign", &VernaloNodeStyle::textAlign),
                 json::optional("verticalAlign", &VernaloNodeStyle::verticalAlign),
                 json::optional("paddingLeft", &VernaloNodeStyle::paddingLeft),
                 json::optional("paddingRight", &VernaloNodeStyle::paddingRight),
                 json::optional("paddingTop", &VernaloNodeStyle::paddingTop),
                 json::optional("paddingBottom", &VernaloNodeStyle::paddingBottom),
                 json::optional("bar", &VernaloNodeStyle::bar));

// The result refers into `s` and must not outlive it.
auto wireFields(const VernaloNodeStyle& s) {
  return std::tie(s.color, s.backgroundColor, s.backgroundImage, s.borderColor, s.borderWidth,
                  s.cornerRadius, s.fontFamily, s.fontSize, s.textAlign, s.verticalAlign,
                  s.paddingLeft, s.paddingRight, s.paddingTop, s.paddingBottom, s.bar);
}

}  // namespace

json::Json VernaloNodeStyle::json() const { return kStyleFields.write(*this); }

// Absent equals only absent: a missing borderWidth differs from a borderWidth of 0, just as {}
// differs from {"borderWidth":0} on the wire.
bool VernaloNodeStyle::operator==(const VernaloNodeStyle& other) const {
  return wireFields(*this) == wireFields(other);
}

}  // namespace vernalo
