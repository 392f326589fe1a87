#include "recording/capture/VernaloWireframeSerializer.hpp"

#include "recording/model/VernaloWireInteger.hpp"

namespace vernalo {

VernaloWireframeSerializer::WireGeometry VernaloWireframeSerializer::geometry(
    const platform::Rect& frame) {
  double x = frame.origin.x, y = frame.origin.y;
  double width = frame.size.width, height = frame.size.height;
  if (width < 0) {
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

bool VernaloWireframeSerializer::hasWireFields(const VernaloNodeStyle& style) {
  return style.color || style.backgroundColor || style.backgroundImage || style.borderColor ||
         style.borderWidth || style.cornerRadius || style.fontFamily || style.fontSize ||
         style.textAlign || style.verticalAlign || style.paddingLeft || style.paddingRight ||
         style.paddingTop || style.paddingBottom || style.bar;
}

json::Json VernaloWireframeSerializer::valueJson(const VernaloNodeValue& value) {
  if (const auto* text = value.stringValue()) return *text;
  return *value.integerValue();
}

json::Json VernaloWireframeSerializer::json(const VernaloNodeAttributes& node) const {
  json::Json out = json::objectWithCapacity(15);
  const WireGeometry g = geometry(node.frame);
  out["id"] = node.id;
  out["x"] = g.x;
  out["y"] = g.y;
  out["width"] = g.width;
  out["height"] = g.height;
  out["type"] = rawValue(node.type);
  if (node.inputType) out["inputType"] = rawValue(*node.inputType);
  if (node.text) out["text"] = *node.text;
  if (node.label) out["label"] = *node.label;
  if (node.value) out["value"] = valueJson(*node.value);
  if (node.base64) out["base64"] = *node.base64;
  if (node.checked) out["checked"] = *node.checked;
  if (node.disabled == true) out["disabled"] = true;
  if (hasWireFields(node.style)) out["style"] = node.style.json();
  if (!node.children.empty()) {
    json::Json children = json::Json::array();
    children.get_ref<json::Json::array_t&>().reserve(node.children.size());
    for (const auto& child : node.children) children.push_back(json(child));
    out["childWireframes"] = std::move(children);
  }
  return out;
}

}  // namespace vernalo
