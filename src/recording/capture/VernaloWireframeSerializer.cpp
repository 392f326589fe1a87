/*
 * Turns a recorded node tree into nested JSON objects, depth first, keeping no state between
 * calls. The work for one node runs from counting its members, through normalising and rounding
 * its frame, to appending the set fields in a fixed order; its children then go through the same
 * steps and land in the parent's array.
 */
#include "recording/capture/VernaloWireframeSerializer.hpp"

#include "recording/model/VernaloWireInteger.hpp"

namespace vernalo {

VernaloWireframeSerializer::WireGeometry VernaloWireframeSerializer::geometry(
    const platform::Rect& frame) {
  double x = frame.origin.x, y = frame.origin.y;
  double width = frame.size.width, height = frame.size.height;
  if (width < 0) {
    // The origin moves while the width is still negative: x 100 with width -30 becomes x 70, width
    // 30, the same area. Flipping the sign first would push x to 130.
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  return {VernaloWireInteger::rounded(x), VernaloWireInteger::rounded(y),
          VernaloWireInteger::rounded(width), VernaloWireInteger::rounded(height)};
}

// Decides whether a node gets a "style" member at all, so a wire field missing from this test is
// lost whenever it is the only one set.
bool VernaloWireframeSerializer::hasWireFields(const VernaloNodeStyle& style) {
  return style.color || style.backgroundColor || style.backgroundImage || style.borderColor ||
         style.borderWidth || style.cornerRadius || style.fontFamily || style.fontSize ||
         style.textAlign || style.verticalAlign || style.paddingLeft || style.paddingRight ||
         style.paddingTop || style.paddingBottom || style.bar;
}

json::Json VernaloWireframeSerializer::valueJson(const VernaloNodeValue& value) {
  if (const auto* text = value.stringValue()) return *text;
  // With a string ruled out, the value must hold an integer, as the result is dereferenced
  // untested.
  return *value.integerValue();
}

json::Json VernaloWireframeSerializer::json(const VernaloNodeAttributes& node) const {
  const bool hasStyle = hasWireFields(node.style);
  // The members counted first, so that each object is allocated once at its size: a whole tree is
  // serialized for every full snapshot.
  const std::size_t members = 6 + (node.inputType ? 1 : 0) + (node.text ? 1 : 0) +
                              (node.label ? 1 : 0) + (node.value ? 1 : 0) + (node.base64 ? 1 : 0) +
                              (node.checked ? 1 : 0) + (node.disabled == true ? 1 : 0) +
                              (hasStyle ? 1 : 0) + (node.children.empty() ? 0 : 1);
  // The 6 covers id, x, y, width, height and type; a node with text and two children counts 6 + 1
  // + 1 = 8, the children sharing one member. Each condition in the count mirrors an append below,
  // so change them together.
  json::Json out = json::objectWithCapacity(members);
  // Each key is written once, so members are appended without looking for an earlier one.
  auto& object = out.get_ref<json::Json::object_t&>();
  const WireGeometry g = geometry(node.frame);
  object.emplace_back("id", node.id);
  object.emplace_back("x", g.x);
  object.emplace_back("y", g.y);
  object.emplace_back("width", g.width);
  object.emplace_back("height", g.height);
  object.emplace_back("type", rawValue(node.type));
  if (node.inputType) object.emplace_back("inputType", rawValue(*node.inputType));
  if (node.text) object.emplace_back("text", *node.text);
  if (node.label) object.emplace_back("label", *node.label);
  if (node.value) object.emplace_back("value", valueJson(*node.value));
  if (node.base64) object.emplace_back("base64", *node.base64);
  if (node.checked) object.emplace_back("checked", *node.checked);
  if (node.disabled == true) object.emplace_back("disabled", true);
  if (hasStyle) object.emplace_back("style", node.style.json());
  if (!node.children.empty()) {
    auto& list = object.emplace_back("childWireframes", json::Json::array())
                     .second.get_ref<json::Json::array_t&>();
    // Reserved up front so that finished subtrees are not moved as the array grows; children keep
    // their order.
    list.reserve(node.children.size());
    for (const auto& child : node.children) list.push_back(json(child));
  }
  return out;
}

}  // namespace vernalo
