#pragma once
// The URL error of a failed curl transfer (internal to the URL session).

#include "platform/net/CurlLibrary.hpp"

#include "platform/net/PlatformError.hpp"

namespace vernalo::platform::detail {

struct Transfer;

// The URL error for `result` (not CURLE_OK) of `transfer`, with the failing URL and curl's own
// text as detail. TLS failures take the handshake's verdict: a delegate refusal is `cancelled`, a
// system refusal keeps the system's error.
PlatformError transferError(const Transfer& transfer, CURLcode result);

}  // namespace vernalo::platform::detail
