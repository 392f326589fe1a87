#pragma once
// The style of one wireframe node: fifteen optional wire fields, written under the node's "style"
// key, and the image still to be encoded into `backgroundImage`, which never reaches the wire and
// takes no part in equality. Absent fields are written not at all; numbers are written as they
// are (no rounding here); an all-absent style writes {}.
//
// A plain value; the image is immutable and shared between copies. Any thread.

#include <memory>
#include <optional>
#include <string>

#include "json/Json.hpp"
#include "platform/ui/graphics/Image.hpp"

namespace vernalo {

struct VernaloNodeStyle {
  std::optional<std::string> color;
  std::optional<std::string> backgroundColor;
  std::optional<std::string> backgroundImage;  // a JPEG data URI once encoded
  std::optional<std::string> borderColor;
  std::optional<double> borderWidth;
  std::optional<double> cornerRadius;
  std::optional<std::string> fontFamily;
  std::optional<double> fontSize;
  std::optional<std::string> textAlign;
  std::optional<std::string> verticalAlign;
  std::optional<double> paddingLeft;
  std::optional<double> paddingRight;
  std::optional<double> paddingTop;
  std::optional<double> paddingBottom;
  std::optional<std::string> bar;
  // The image to encode into `backgroundImage`; never written.
  std::shared_ptr<const platform::Image> backgroundImageSource;

  // The wire "style" object: one member per present wire field, under the field's name.
  vernalo::json::Json json() const;

  // The fifteen wire fields pairwise (doubles by floating-point equality, so NaN equals nothing);
  // `backgroundImageSource` is not compared.
  bool operator==(const VernaloNodeStyle& other) const;
};

}  // namespace vernalo
