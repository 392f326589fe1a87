#pragma once
// Whose drawing a view's drawContent is: the platform's (View's, which draws nothing, or one of
// the platform's classes', whose drawing reports each text and image it inks as a run of its own)
// or the host's.

#include "platform/ui/View.hpp"

namespace vernalo::platform {

// Whether `view`'s drawContent is the host's own: its C++ type, or a host type between it and a
// platform class, overrides it, so what it draws may be anything (text set through Pango on the
// context's cairo handle, an image painted straight) whatever the class it derives from. Any
// thread.
bool drawsHostContent(const View& view);

}  // namespace vernalo::platform
