#pragma once
// Keys the framework puts into a request's property bag (platform::UrlRequest::setProperty). They
// travel with the request inside the process and never reach the wire.

namespace vernalo {

// The lane a request belongs to (its id).
inline constexpr const char* kRequestPropertyLane = "VernaloLane";
// Marks the request that refreshes a lane's session.
inline constexpr const char* kRequestPropertyLaneRefresh = "VernaloLaneRefresh";
// Marks a request of the flush that a stop makes; the stop lets it through.
inline constexpr const char* kRequestPropertyStopFlush = "VernaloStopFlush";
// What the body's writer knows of the body's "state" object, tied to the body's bytes.
inline constexpr const char* kRequestPropertyBodyState = "VernaloBodyState";
// Marks a request that goes out directly instead of through the bundle queue.
inline constexpr const char* kRequestPropertySkipsBundleQueue = "vernalo.skipsBundleQueue";

}  // namespace vernalo
