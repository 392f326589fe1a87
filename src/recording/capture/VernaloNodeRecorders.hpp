#pragma once
// The thirteen standard control recorders (see VernaloNodeRecorder.hpp). Text controls (label,
// text field, text view) carry their text colour, alignment and font; the text field, button,
// switch and slider their enabled state as `disabled`. An image view's subviews, a button's title
// label and a text field's inner views are never walked: the recorder's node stands for the whole
// control. Main thread only.

#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/Button.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/Indicators.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/PickerView.hpp"
#include "platform/ui/controls/ScrollView.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "platform/ui/controls/ValueControls.hpp"
#include "recording/capture/VernaloNodeRecorder.hpp"

namespace vernalo {

#define VERNALO_NODE_RECORDER(Name, ViewClass)                                                  \
  class Name final : public VernaloTypedNodeRecorder<platform::ViewClass> {                     \
   protected:                                                                                   \
    std::optional<VernaloRecordedNode> describeTyped(platform::ViewClass& view) const override; \
  };

// input / text_area: the text as value, the placeholder as caption.
VERNALO_NODE_RECORDER(VernaloTextFieldRecorder, TextField)
// Editable: input / text_area with the text as value; else a text node.
VERNALO_NODE_RECORDER(VernaloTextViewRecorder, TextView)
// input / button: the normal title (else the attributed title) as caption.
VERNALO_NODE_RECORDER(VernaloButtonRecorder, Button)
// input / toggle: on as `checked`, the on tint as background, bar "toggle".
VERNALO_NODE_RECORDER(VernaloSwitchRecorder, Switch)
// input / progress: the value's place in its range, 0…100; none for an empty range.
VERNALO_NODE_RECORDER(VernaloSliderRecorder, Slider)
// input / progress: the progress, 0…100.
VERNALO_NODE_RECORDER(VernaloProgressViewRecorder, ProgressView)
// input / select: the selected title as value, one text child per segment of equal width.
VERNALO_NODE_RECORDER(VernaloSegmentedControlRecorder, SegmentedControl)
// input / select: the text of the visible row label nearest the picker's vertical centre.
VERNALO_NODE_RECORDER(VernaloPickerViewRecorder, PickerView)
// image: a template image takes the view's tint as colour.
VERNALO_NODE_RECORDER(VernaloImageViewRecorder, ImageView)
// text: the label's text.
VERNALO_NODE_RECORDER(VernaloLabelRecorder, Label)
// Bars: groups with the bar tint as fallback background, walking their children.
VERNALO_NODE_RECORDER(VernaloNavigationBarRecorder, NavigationBar)
VERNALO_NODE_RECORDER(VernaloTabBarRecorder, TabBar)
// Scroll views: a group when visually significant, else declined (their content joins the parent).
VERNALO_NODE_RECORDER(VernaloContainerRecorder, ScrollView)

#undef VERNALO_NODE_RECORDER

}  // namespace vernalo
