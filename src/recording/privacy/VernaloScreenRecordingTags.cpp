/*
 * Answers mask and unmask questions from the live state of a view or layer; for a view it tries
 * the view's own flags, then its wrapper, then its identifier.
 */
#include "recording/privacy/VernaloScreenRecordingTags.hpp"

#include <memory>

namespace vernalo {

VernaloScreenRecordingTags screenRecordingTags(const platform::View& view) {
  VernaloScreenRecordingTags tags{view.screenRecordingMask(), view.screenRecordingUnmask()};
  if (tags.mask && tags.unmask) return tags;
  // Checked before the identifier, so wrapped content that has no identifier still reads as
  // masked.
  if (!tags.mask) tags.mask = screenRecordingMaskWrapped(view);
  const auto& identifier = view.accessibilityIdentifier();
  if (!identifier) return tags;
  // The two identifiers do not overlap: "screen-recording-unmask" does not contain
  // "screen-recording-mask", so it sets unmask alone.
  if (!tags.mask) tags.mask = identifier->find(kScreenRecordingMaskIdentifier) != std::string::npos;
  if (!tags.unmask)
    tags.unmask = identifier->find(kScreenRecordingUnmaskIdentifier) != std::string::npos;
  return tags;
}

bool screenRecordingMaskWrapped(const platform::View& view) {
  const auto* marker =
      view.attached().get<std::weak_ptr<platform::View>>(kScreenRecordingMaskWrapperKey);
  if (marker == nullptr) return false;
  const auto live = marker->lock();
  if (!live) return false;
  const auto wrapper = live->superview();
  // Content that is itself the marker's superview does not count as being inside a wrapper.
  return wrapper && wrapper.get() != &view && view.isDescendantOf(*wrapper);
}

bool layerScreenRecordingUnmask(const platform::Layer& layer) {
  return layer.marks().isOn(kLayerScreenRecordingUnmaskMark);
}

void setLayerScreenRecordingUnmask(platform::Layer& layer, bool unmask) {
  layer.marks().set(kLayerScreenRecordingUnmaskMark, unmask);
}

}  // namespace vernalo
