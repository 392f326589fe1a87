#pragma once
// Masking content in screen recordings that has no view of its own the app could mark. A view the
// app owns is marked on the view itself (View::setScreenRecordingMask, setScreenRecordingUnmask);
// content drawn without one (a layer the app draws into, a part of a larger view) is wrapped:
//
//   auto card = makeMemberCard();                 // already in its superview, at its frame
//   auto wrapped = vernalo::screenRecordingMask(card);
//   // `wrapped` now stands where `card` stood, with `card` inside it at the same place
//
// screenRecordingMask puts an invisible marker view over the content, and the content counts as
// marked itself for as long as it stays in the wrapper: whatever it and its subviews draw is black
// in every screenshot, wherever the host's layout puts it afterwards (the content moved, grown, a
// subview hanging past it), and it is left out of every wireframe. The marker takes the content's
// frame again before every capture. screenRecordingUnmask puts a pair of
// marker views around the content: while it is in a window, the views between them may be shown
// again inside a masked container (text privacy levels and server rules still apply). The marker
// views take no touches and are hidden from accessibility.
//
// Main thread, like every view.

#include <memory>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"

namespace vernalo {

// Wraps `content` (taken from its superview, its frame kept) in a container that carries the
// markers, puts the container where the content was and returns it.
VERNALO_EXPORT std::shared_ptr<platform::View> screenRecordingMask(
    const std::shared_ptr<platform::View>& content);
VERNALO_EXPORT std::shared_ptr<platform::View> screenRecordingUnmask(
    const std::shared_ptr<platform::View>& content);

}  // namespace vernalo
