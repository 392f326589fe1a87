#pragma once
// Reading a view's masking marks: the marks set through View::setScreenRecordingMask/-Unmask
// (include/vernalo/platform/ui/View.hpp) combined with the ones given through the accessibility
// identifier ("screen-recording-mask", "screen-recording-unmask", case-sensitive substrings), and
// the mask mark that content wrapped by screenRecordingMask carries while it stays inside its
// wrapper (below the view that holds the wrapper's marker). And the layer's unmask mark, which only
// the unmask marker views write.
//
// Nothing is cached: a changed mark or identifier counts at the next read. Main thread.

#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"

namespace vernalo {

struct VernaloScreenRecordingTags {
  bool mask = false;
  bool unmask = false;
  bool operator==(const VernaloScreenRecordingTags&) const = default;
};

inline constexpr const char* kScreenRecordingMaskIdentifier = "screen-recording-mask";
inline constexpr const char* kScreenRecordingUnmaskIdentifier = "screen-recording-unmask";
// The names of the layer's marks in Layer::marks().
inline constexpr const char* kLayerScreenRecordingUnmaskMark = "screenRecordingUnmask";
inline constexpr const char* kLayerScreenRecordingMaskMark = "screenRecordingMask";

// The view's getters first (a subclass's answer is honoured); the identifier and the wrapper only
// fill what they left false, and are not read when both are true.
VernaloScreenRecordingTags screenRecordingTags(const platform::View& view);

// Where content wrapped by screenRecordingMask keeps its mask marker (a weak view pointer in the
// content's attached storage); the marker sets it.
inline constexpr const char* kScreenRecordingMaskWrapperKey = "vernalo.screenRecordingMaskMarker";
// Whether `view` is wrapped content: its mask marker lives and the marker's superview (the
// wrapper) is an ancestor of the view. Views never wrapped answer after one lookup in their
// attached storage.
bool screenRecordingMaskWrapped(const platform::View& view);

bool layerScreenRecordingUnmask(const platform::Layer& layer);
// Stores an explicit on or off (never removes the mark).
void setLayerScreenRecordingUnmask(platform::Layer& layer, bool unmask);

}  // namespace vernalo
