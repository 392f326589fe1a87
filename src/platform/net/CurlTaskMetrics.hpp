#pragma once
// The task metrics of a finished curl transfer (internal to the URL session), from curl's timings
// and counts.

#include "platform/net/UrlSessionTaskMetrics.hpp"

namespace vernalo::platform::detail {

struct Transfer;

// One transaction covering the final request; phases curl did not go through (lookup, connect and
// TLS on a reused connection) are absent. Call before the transfer's body is taken and its handle
// released.
UrlSessionTaskMetrics collectTaskMetrics(const Transfer& transfer);

}  // namespace vernalo::platform::detail
