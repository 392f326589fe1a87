#pragma once
// Whether a view is an object of one of the platform's own container types or of a host's C++
// subclass of one. A host's subclass registers under the platform class's name (its ClassInfo is
// the framework's), so only the object's type tells the two apart: the platform's containers never
// give their layers an image, a host's subclass may.

#include "platform/ui/View.hpp"

namespace vernalo::platform {

// Whether `view`'s C++ type is exactly one of the platform's container types (Window,
// KeyboardWindow, StackView, ScrollView and its TextView, NavigationBar, TabBar, Toolbar,
// ProgressView, ActivityIndicatorView, VisualEffectView). A host's subclass of one, and every other
// type, answers false: a platform type missing here reads as the host's (judged by what it shows,
// never by less). Any thread.
bool isPlatformContainerType(const View& view);

}  // namespace vernalo::platform
