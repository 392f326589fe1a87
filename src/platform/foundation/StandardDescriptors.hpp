#pragma once
// Standard descriptors a host closed (a daemon often closes 0, 1 and 2) are taken back with
// /dev/null before the SDK opens a descriptor of its own, the way careful daemons do. Otherwise the
// SDK's next socket or file would get number 2, and what the process writes to its standard error
// (the SDK's own log lines among it) would land in the SDK's HTTP connection or queue file.

namespace vernalo::platform {

// Puts /dev/null (read-write, kept across exec like any standard descriptor) on each of 0, 1 and 2
// that is closed; leaves open ones alone. Called before the SDK opens a descriptor that lives
// (at the start, before each connection); the common case, all three open, costs three fcntl calls.
// A descriptor another thread takes meanwhile is left to it. Any thread; never fails (without
// /dev/null nothing changes).
void takeClosedStandardDescriptors();

}  // namespace vernalo::platform
