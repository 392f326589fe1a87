#include "recording/privacy/VernaloScreenRecordingTags.hpp"

namespace vernalo {

VernaloScreenRecordingTags screenRecordingTags(const platform::View& view) {
  VernaloScreenRecordingTags tags{view.screenRecordingMask(), view.screenRecordingUnmask()};
  if (tags.mask && tags.unmask) return tags;
  const auto& identifier = view.accessibilityIdentifier();
  if (!identifier) return tags;
  if (!tags.mask) tags.mask = identifier->find(kScreenRecordingMaskIdentifier) != std::string::npos;
  if (!tags.unmask)
    tags.unmask = identifier->find(kScreenRecordingUnmaskIdentifier) != std::string::npos;
  return tags;
}

bool layerScreenRecordingUnmask(const platform::Layer& layer) {
  return layer.marks().isOn(kLayerScreenRecordingUnmaskMark);
}

void setLayerScreenRecordingUnmask(platform::Layer& layer, bool unmask) {
  layer.marks().set(kLayerScreenRecordingUnmaskMark, unmask);
}

}  // namespace vernalo
