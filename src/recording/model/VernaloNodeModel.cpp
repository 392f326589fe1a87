/*
 * Maps node types and input types to their wire strings and back, and compares whole nodes.
 * Reading goes through the same switch as writing: the raw text is looked up among the listed
 * cases by the string each one would be written as, so a spelling exists in one place only.
 */
#include "recording/model/VernaloNodeModel.hpp"

#include <array>
#include <tuple>

#include "recording/control/CaseLookup.hpp"

namespace vernalo {
namespace {

// A case missing from this list would still be written, but could not be read back.
constexpr std::array kAllWireTypes{VernaloWireType::text,        VernaloWireType::image,
                                   VernaloWireType::input,       VernaloWireType::group,
                                   VernaloWireType::placeholder, VernaloWireType::webView};
constexpr std::array kAllInputTypes{VernaloInputType::textArea, VernaloInputType::select,
                                    VernaloInputType::toggle,   VernaloInputType::checkbox,
                                    VernaloInputType::radio,    VernaloInputType::button,
                                    VernaloInputType::progress};

}  // namespace

// The last case leaves the switch for the final return, so a new case added without a branch would
// go out as "web_view".
const char* rawValue(VernaloWireType type) {
  switch (type) {
    case VernaloWireType::text:
      return "text";
    case VernaloWireType::image:
      return "image";
    case VernaloWireType::input:
      return "input";
    case VernaloWireType::group:
      return "group";
    case VernaloWireType::placeholder:
      return "placeholder";
    case VernaloWireType::webView:
      break;
  }
  return "web_view";
}

std::optional<VernaloWireType> wireTypeFromRaw(std::string_view raw) {
  return caseNamed(kAllWireTypes, raw, [](auto type) { return rawValue(type); });
}

const char* rawValue(VernaloInputType type) {
  switch (type) {
    case VernaloInputType::textArea:
      return "text_area";
    case VernaloInputType::select:
      return "select";
    case VernaloInputType::toggle:
      return "toggle";
    case VernaloInputType::checkbox:
      return "checkbox";
    case VernaloInputType::radio:
      return "radio";
    case VernaloInputType::button:
      return "button";
    case VernaloInputType::progress:
      break;
  }
  return "progress";
}

// Takes the wire spelling, not the case name: "text_area" gives textArea, while "textArea" gives
// none.
std::optional<VernaloInputType> inputTypeFromRaw(std::string_view raw) {
  return caseNamed(kAllInputTypes, raw, [](auto type) { return rawValue(type); });
}

// The tuples hold references, so comparing copies no strings. A field left out of the list would
// let two different nodes count as equal. Comparing the children comes back here for each pair,
// down the whole tree.
bool VernaloNodeAttributes::operator==(const VernaloNodeAttributes& other) const {
  const auto fields = [](const VernaloNodeAttributes& n) {
    return std::tie(n.id, n.frame, n.type, n.inputType, n.text, n.label, n.value, n.checked,
                    n.disabled, n.style, n.base64, n.isSwiftUIPlaceholder, n.isOpaque, n.cleartext);
  };
  // Children last: the cheap fields settle most comparisons of the differ.
  return fields(*this) == fields(other) && children == other.children;
}

}  // namespace vernalo
