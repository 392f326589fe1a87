#pragma once
// The order of the process's exit for text. The text shaping library frees its shared state (its
// language list, its font and character functions) in exit handlers of its own, set at its first
// use, while a capture pass may still lay text out on another thread. Text drawing has the text
// shaping library's exit gate (ExitGate.hpp), set after the library's handlers, so that it runs
// first: it waits for a text under way and closes text drawing (no text is laid out, measured or
// drawn from then on; text takes an estimated room and draws nothing).

namespace vernalo::platform {

// Makes the text shaping library's first use now (it loads that library alone: about 2 ms, once)
// and sets the text gate after its clean-ups. Call on a thread that does not race the process's
// exit, before any text may be drawn during one: a window's first showing, on the main thread
// (text is drawn for shown windows; a host that never shows one loads nothing of this). The text
// engine calls it too, when it is made first. Later calls return at once; where the library does
// not load, nothing (no text is ever laid out then). Any thread.
void prepareTextForExit();

}  // namespace vernalo::platform
