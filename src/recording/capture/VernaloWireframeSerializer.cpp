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
  // Each key is written once, so members are appended without looking for an earlier one.
  auto& members = out.get_ref<json::Json::object_t&>();
  auto put = [&members](const char* key, json::Json value) {
    members.emplace_back(key, std::move(value));
  };
  const WireGeometry g = geometry(node.frame);
  put("id", node.id);
  put("x", g.x);
  put("y", g.y);
  put("width", g.width);
  put("height", g.height);
  put("type", rawValue(node.type));
  if (node.inputType) put("inputType", rawValue(*node.inputType));
  if (node.text) put("text", *node.text);
  if (node.label) put("label", *node.label);
  if (node.value) put("value", valueJson(*node.value));
  if (node.base64) put("base64", *node.base64);
  if (node.checked) put("checked", *node.checked);
  if (node.disabled == true) put("disabled", true);
  if (hasWireFields(node.style)) put("style", node.style.json());
  if (!node.children.empty()) {
    json::Json children = json::Json::array();
    auto& list = children.get_ref<json::Json::array_t&>();
    list.reserve(node.children.size());
    for (const auto& child : node.children) list.push_back(json(child));
    put("childWireframes", std::move(children));
  }
  return out;
}

}  // namespace vernalo
