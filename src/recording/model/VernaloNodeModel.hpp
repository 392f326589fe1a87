#pragma once
// The wireframe node model: what a control recorder saw of a view (VernaloRecordedNode, with the
// children it invents for parts that have no view of their own), and the node written for it
// (VernaloNodeAttributes) with its wire type, input type, value and the fields that hold the
// view's real text in clear (VernaloCleartextFields, read by the personal-data scrub).
//
// Plain values, copied rather than shared (a style's image excepted); any thread.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ui/Geometry.hpp"
#include "recording/model/VernaloNodeStyle.hpp"

namespace vernalo {

// The wire "type" of a node.
enum class VernaloWireType { text, image, input, group, placeholder, webView };
// "text", "image", "input", "group", "placeholder", "web_view".
const char* rawValue(VernaloWireType type);
// Exactly the wire strings (case-sensitive); none for any other text.
std::optional<VernaloWireType> wireTypeFromRaw(std::string_view raw);

// The wire "inputType" of an input node.
enum class VernaloInputType { textArea, select, toggle, checkbox, radio, button, progress };
// "text_area", "select", "toggle", "checkbox", "radio", "button", "progress".
const char* rawValue(VernaloInputType type);
std::optional<VernaloInputType> inputTypeFromRaw(std::string_view raw);

// A node's value: a string or a signed 64-bit integer. Equal when the same case holds equal
// payloads.
struct VernaloNodeValue {
  std::variant<std::string, std::int64_t> payload;

  static VernaloNodeValue string(std::string text) { return {std::move(text)}; }
  static VernaloNodeValue integer(std::int64_t number) { return {number}; }
  // The payload of the string case; null for an integer.
  const std::string* stringValue() const { return std::get_if<std::string>(&payload); }
  // The payload of the integer case; none for a string.
  std::optional<std::int64_t> integerValue() const {
    if (const auto* number = std::get_if<std::int64_t>(&payload)) return *number;
    return std::nullopt;
  }
  bool operator==(const VernaloNodeValue&) const = default;
};

// Which of a node's text fields show the view's content in clear, and so must pass the
// personal-data scan: `text` (1), `label` (2), `value` (4, when the value is a string).
struct VernaloCleartextFields {
  std::int64_t rawValue = 0;

  static const VernaloCleartextFields text;
  static const VernaloCleartextFields label;
  static const VernaloCleartextFields value;

  constexpr VernaloCleartextFields() = default;
  constexpr explicit VernaloCleartextFields(std::int64_t raw) : rawValue(raw) {}
  constexpr VernaloCleartextFields(std::initializer_list<VernaloCleartextFields> members) {
    for (const auto member : members) rawValue |= member.rawValue;
  }

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(VernaloCleartextFields member) const {
    return (rawValue & member.rawValue) == member.rawValue;
  }
  constexpr VernaloCleartextFields unionWith(VernaloCleartextFields other) const {
    return VernaloCleartextFields(rawValue | other.rawValue);
  }
  constexpr VernaloCleartextFields intersection(VernaloCleartextFields other) const {
    return VernaloCleartextFields(rawValue & other.rawValue);
  }
  constexpr VernaloCleartextFields symmetricDifference(VernaloCleartextFields other) const {
    return VernaloCleartextFields(rawValue ^ other.rawValue);
  }
  constexpr VernaloCleartextFields subtracting(VernaloCleartextFields other) const {
    return VernaloCleartextFields(rawValue & ~other.rawValue);
  }
  constexpr void insert(VernaloCleartextFields member) { rawValue |= member.rawValue; }
  constexpr void remove(VernaloCleartextFields member) { rawValue &= ~member.rawValue; }
  constexpr bool operator==(const VernaloCleartextFields&) const = default;
};

inline constexpr VernaloCleartextFields VernaloCleartextFields::text{1};
inline constexpr VernaloCleartextFields VernaloCleartextFields::label{2};
inline constexpr VernaloCleartextFields VernaloCleartextFields::value{4};

// One wireframe node. All fields but `style` and `children` are fixed once the node is built.
// Equal when every field is equal: the frame by floating-point equality (so a NaN frame equals
// nothing, itself included), the style by its wire fields, the children pairwise in order.
struct VernaloNodeAttributes {
  std::int64_t id = 0;
  platform::Rect frame;  // window points
  VernaloWireType type = VernaloWireType::group;
  std::optional<VernaloInputType> inputType;
  std::optional<std::string> text;
  std::optional<std::string> label;
  std::optional<VernaloNodeValue> value;
  std::optional<bool> checked;
  std::optional<bool> disabled;
  VernaloNodeStyle style;
  std::optional<std::string> base64;            // an image as a data URI
  std::vector<VernaloNodeAttributes> children;  // drawing order
  bool isSwiftUIPlaceholder = false;
  bool isOpaque = false;  // covers what lies beneath it
  VernaloCleartextFields cleartext;

  bool operator==(const VernaloNodeAttributes& other) const;
};

// A child node a recorder invents for a part of a control without a view of its own (a segment).
struct VernaloSynthesizedChild {
  platform::Rect frame;  // in the recorded view's coordinates
  std::optional<std::string> staticText;
  VernaloNodeStyle style;
};

// One recorder's description of a view.
struct VernaloRecordedNode {
  VernaloWireType type = VernaloWireType::group;
  std::optional<VernaloInputType> inputType;
  std::optional<std::string> staticText;   // text shown as content (a label's text)
  std::optional<std::string> caption;      // a title or placeholder
  std::optional<std::string> stringValue;  // text the user entered or chose
  std::optional<std::int64_t> progressValue;
  std::optional<bool> checked;
  std::optional<bool> disabled;
  VernaloNodeStyle style;
  bool walksChildren = false;  // the walker descends into the view's subviews
  std::vector<VernaloSynthesizedChild> synthesizedChildren;

  // True exactly for the input types text area and select.
  bool carriesStringValue() const {
    return inputType == VernaloInputType::textArea || inputType == VernaloInputType::select;
  }
};

}  // namespace vernalo
