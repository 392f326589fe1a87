/*
 * Turns one recorded view into a wireframe node, masking or dropping on the way what the rules
 * hide. `node` makes a default node and hands it to `fill`, which sets the parts common to every
 * type first and then lets the recorded type decide the rest, inputs going through `fillInput`.
 * Later steps override earlier ones, so the order inside `fill` matters. Static text and captions
 * both pass through `shown`, which keeps a clear text and its entry in `cleartext` in step.
 */
#include "recording/privacy/VernaloNodeContentFunnel.hpp"

#include <optional>
#include <string>
#include <utility>

#include "recording/privacy/VernaloContentMasker.hpp"

namespace vernalo {
namespace {

// A shown text: x-masked under `masks`; `field` joins `cleartext` when a text stays unmasked.
std::optional<std::string> shown(std::optional<std::string>& text, bool masks,
                                 VernaloCleartextFields field, VernaloCleartextFields& cleartext) {
  // An absent text returns before `cleartext` is touched, so a field is listed there only when its
  // text is present and unmasked.
  if (!text) return std::nullopt;
  if (masks) return VernaloContentMasker::xMask(*text);
  cleartext.insert(field);
  return std::move(text);
}

void fillInput(VernaloNodeAttributes& node, VernaloRecordedNode& recorded,
               const VernaloContentRules& rules) {
  node.type = VernaloWireType::input;
  node.inputType = recorded.inputType;
  // A caption (a title, a field's placeholder) is text the app wrote, not what the user entered:
  // masked with the text, else left clear for the personal-data scrub as every clear label is.
  node.label =
      shown(recorded.caption, rules.masksText, VernaloCleartextFields::label, node.cleartext);
  // Progress is a number, so it gets no `cleartext` entry, and when masked it leaves no value at
  // all instead of "***".
  if (recorded.inputType == VernaloInputType::progress) {
    if (recorded.progressValue && !rules.masksInputValues) {
      node.value = VernaloNodeValue::integer(*recorded.progressValue);
    }
  } else if (rules.masksInputValues) {
    // A hidden text area or selection still shows that something was entered or chosen.
    if (recorded.carriesStringValue()) node.value = VernaloNodeValue::string("***");
  } else if (recorded.stringValue && !recorded.stringValue->empty()) {
    node.value = VernaloNodeValue::string(std::move(*recorded.stringValue));
    // Reached only with a non-empty value: an empty string leaves both `value` and `cleartext` as
    // they were.
    node.cleartext.insert(VernaloCleartextFields::value);
  }
  // The checked state follows the rule for input values: under masking it stays at its default, so
  // the node does not tell on from off.
  if (!rules.masksInputValues) node.checked = recorded.checked;
  // False and unknown are treated alike: both leave the field at its default.
  if (recorded.disabled == true) node.disabled = true;
}

}  // namespace

VernaloNodeAttributes VernaloNodeContentFunnel::node(std::int64_t id, platform::Rect frame,
                                                     VernaloRecordedNode recorded,
                                                     const VernaloContentRules& rules,
                                                     std::vector<VernaloNodeAttributes> children) {
  VernaloNodeAttributes node;
  fill(node, id, frame, recorded, rules, std::move(children));
  return node;
}

void VernaloNodeContentFunnel::fill(VernaloNodeAttributes& node, std::int64_t id,
                                    platform::Rect frame, VernaloRecordedNode& recorded,
                                    const VernaloContentRules& rules,
                                    std::vector<VernaloNodeAttributes>&& children) {
  node.id = id;
  node.frame = frame;
  node.children = std::move(children);
  node.style = std::move(recorded.style);
  // Must read `node.style`, since `recorded.style` was moved from just above. A missing colour, or
  // one ending in "80", gives false.
  node.isOpaque = node.style.backgroundColor && node.style.backgroundColor->ends_with("ff");
  if (rules.masksImages) node.style.backgroundImageSource = nullptr;
  switch (recorded.type) {
    case VernaloWireType::text:
      node.type = VernaloWireType::text;
      node.text =
          shown(recorded.staticText, rules.masksText, VernaloCleartextFields::text, node.cleartext);
      break;
    case VernaloWireType::image:
      if (rules.masksImages) {
        node.type = VernaloWireType::placeholder;
        // Resetting the style also drops the background colour that decided `isOpaque` above, so
        // the flag has to be set by hand.
        node.style = VernaloNodeStyle{};
        node.isOpaque = true;
      } else {
        node.type = VernaloWireType::image;
      }
      break;
    case VernaloWireType::input:
      fillInput(node, recorded, rules);
      break;
    case VernaloWireType::group:
    case VernaloWireType::placeholder:
    case VernaloWireType::webView:
      node.type = recorded.type;
      break;
  }
}

}  // namespace vernalo
